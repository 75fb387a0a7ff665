#include "ThreadStop.h"

namespace malvex
{
void ThreadStop::stopAndWait (juce::Thread& thread, const std::function<void()>& abortWork)
{
    thread.signalThreadShouldExit();

    if (abortWork != nullptr)
        abortWork();

    // Waiting in slices rather than for ever in one call keeps a debugger's view of a stop that
    // takes too long (the assertion) without ever reaching JUCE's forced stop.
    while (! thread.waitForThreadToExit (expectedMs))
        jassertfalse; // a blocking call in the thread that its abort does not end
}
} // namespace malvex
