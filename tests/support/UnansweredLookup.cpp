#include "UnansweredLookup.h"

#include <atomic>
#include <chrono>
#include <thread>

#if ! JUCE_WINDOWS
#include <dlfcn.h>
#include <netdb.h>

#include <cstring>
#endif

namespace
{
/** Names this process's lookups, so that lookups of other test programs running at the same
    time (under Wine they share the log) are not counted.
*/
const juce::String& processToken()
{
    static const juce::String token = juce::String::toHexString (juce::Random().nextInt64()).substring (0, 12);
    return token;
}

#if JUCE_WINDOWS
/** Under Wine, the log that the preloaded stand-in (unanswered-lookup-preload.c) writes a line to
    for each lookup it holds; the same folder tree appears as drive Z:.
*/
juce::File lookupLog()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("SOSTRA_UNANSWERED_LOOKUP_LOG", {});
    return path.startsWithChar ('/') ? juce::File ("Z:" + path.replaceCharacter ('/', '\\')) : juce::File();
}
#else
std::atomic<int> started { 0 };
#endif
} // namespace

#if ! JUCE_WINDOWS
extern "C" int getaddrinfo (const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** result)
{
    const auto nodeLength = node != nullptr ? std::strlen (node) : 0;
    const auto domainLength = std::strlen (UnansweredLookup::domain);

    if (nodeLength > domainLength && std::strcmp (node + nodeLength - domainLength, UnansweredLookup::domain) == 0)
    {
        ++started;
        std::this_thread::sleep_for (std::chrono::seconds (60));
        return EAI_AGAIN;
    }

    using Lookup = int (*) (const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto next = reinterpret_cast<Lookup> (dlsym (RTLD_NEXT, "getaddrinfo"));
    return next != nullptr ? next (node, service, hints, result) : EAI_FAIL;
}
#endif

bool UnansweredLookup::isAvailable()
{
#if JUCE_WINDOWS
    return lookupLog() != juce::File();
#else
    return true;
#endif
}

juce::String UnansweredLookup::hostName (const juce::String& label)
{
    return label + "-" + processToken() + domain;
}

int UnansweredLookup::lookupsStarted()
{
#if JUCE_WINDOWS
    juce::StringArray lines;
    lines.addLines (lookupLog().loadFileAsString());
    int count = 0;

    for (const auto& line : lines)
        if (line.contains (processToken()))
            ++count;

    return count;
#else
    return started.load();
#endif
}

bool UnansweredLookup::waitForLookups (int count, int timeoutMs)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (lookupsStarted() < count)
    {
        if (juce::Time::getMillisecondCounter() >= until)
            return false;

        juce::Thread::sleep (5);
    }

    return true;
}
