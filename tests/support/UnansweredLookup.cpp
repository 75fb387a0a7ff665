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
std::atomic<int> started { 0 };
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
    return false;
#else
    return true;
#endif
}

juce::String UnansweredLookup::hostName (const juce::String& label)
{
    return label + domain;
}

int UnansweredLookup::lookupsStarted()
{
    return started.load();
}

bool UnansweredLookup::waitForLookups (int count, int timeoutMs)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (started.load() < count)
    {
        if (juce::Time::getMillisecondCounter() >= until)
            return false;

        juce::Thread::sleep (5);
    }

    return true;
}
