#pragma once

#include <juce_core/juce_core.h>

/**
    Name lookups that never answer, for the test program that links UnansweredLookup.cpp: what a
    name server behind captive Wi-Fi or a dropped VPN does.

    The program's own getaddrinfo stands in front of the C library's for every library in the
    process (curl's resolver thread, JUCE's sockets): a name under `domain` waits a minute and
    then fails, as a lookup with no answer finally does; every other name is looked up as usual.
    Not available on Windows, whose lookups happen inside the system's own libraries.
*/
struct UnansweredLookup
{
    /** True where the stand-in is linked in and works. */
    static bool isAvailable();

    /** A host name whose lookup never answers, e.g. "feed.unanswered.test". */
    static juce::String hostName (const juce::String& label = "feed");

    /** How many unanswered lookups have started in this process. */
    static int lookupsStarted();

    /** Waits until that many have started; false when the wait ran out first. */
    static bool waitForLookups (int count, int timeoutMs);

    static constexpr const char* domain = ".unanswered.test";
};
