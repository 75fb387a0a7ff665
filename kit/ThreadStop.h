#pragma once

#include <juce_core/juce_core.h>

namespace malvex
{
/**
    Stops one of the kit's background threads the only way that is safe inside a host: by
    asking, never by force.

    JUCE's stopThread() kills a thread that outlives its time-out, and a killed thread aborts
    the whole host process (the cancellation unwinds through JUCE's catch-all and glibc
    terminates; on Windows TerminateThread leaves locks held for ever). The kit's threads end
    promptly once asked instead: every request they make is aborted (HttpRequest::abort returns
    at once, whatever the network does) and their settings operations wait only briefly once
    the thread is stopping. So this waits for the thread to end by itself.
*/
struct ThreadStop
{
    /** How long a stop is expected to take at most, for the callers' documentation and tests. */
    static constexpr int expectedMs = 1000;

    /** Asks the thread to stop and waits until it has ended; never kills it. Call the thread's
        own abort (its request's abort()) first, or as `abortWork`, so that nothing it waits on
        outlives the request.
    */
    static void stopAndWait (juce::Thread& thread, const std::function<void()>& abortWork = nullptr);
};
} // namespace malvex
