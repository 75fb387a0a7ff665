#pragma once

#include <juce_core/juce_core.h>

/**
    Where the maker's services are for this build.

    A shipping build uses the address compiled in and nothing else. A test build, whose services
    are on this machine, takes its port from the environment (portVariable) when it names one:
    each test run then serves them on a free port of its own, so that two runs on one machine
    never meet. The host stays the compiled one: a test build never talks to another machine.
*/
class ServiceAddress
{
public:
    /** The scheme, host and port, with no path: "https://api.example.com". */
    static juce::String getBaseUrl();

    /** The base address followed by the path, which starts with a slash. */
    static juce::String getUrl (const juce::String& path) { return getBaseUrl() + path; }

    /** True in a build whose services are on this machine, whose port a run may choose. */
    static bool portComesFromTheRun() noexcept;

    /** The environment variable a test build reads its services' port from. */
    static constexpr const char* portVariable = "SOSTRA_SERVICES_PORT";

    /** The port the text names, or 0 when it names none (only digits, 1 to 65535). */
    static int parsePort (const juce::String& text);
};
