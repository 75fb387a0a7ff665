#pragma once

#include <juce_core/juce_core.h>

/**
    Name lookups that never answer, for the test program that links UnansweredLookup.cpp: what a
    name server behind captive Wi-Fi or a dropped VPN does.

    The program's own getaddrinfo stands in front of the C library's for every library in the
    process (curl's resolver thread, JUCE's sockets): a name under `domain` waits a minute and
    then fails, as a lookup with no answer finally does; every other name is looked up as usual.
    A Windows program's lookups happen inside the system's libraries: under Wine, which looks
    names up with this machine's getaddrinfo, the same stand-in is preloaded into Wine's process
    (unanswered-lookup-preload.c) and tells of each lookup in a log the test reads. On Windows
    itself there is none.
*/
struct UnansweredLookup
{
    /** True where the stand-in is linked in and works. */
    static bool isAvailable();

    /** A host name whose lookup never answers, e.g. "feed-1a2b3c4d5e6f.unanswered.test" (the
        middle part names this process).
    */
    static juce::String hostName (const juce::String& label = "feed");

    /** How many lookups of this process's names have started. */
    static int lookupsStarted();

    /** Waits until that many have started; false when the wait ran out first. */
    static bool waitForLookups (int count, int timeoutMs);

    static constexpr const char* domain = ".unanswered.test";
};
