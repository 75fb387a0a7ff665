#pragma once

#include <juce_core/juce_core.h>

namespace malvex
{
/**
    The words the maker's services know for the system a build runs on: what the usage pings and
    support requests carry as "platform" and "arch". Fixed when the kit is compiled, from the
    system it is compiled for.
*/
struct PlatformWords
{
    /** "windows", "linux" or "macos". */
    static constexpr const char* platform() noexcept
    {
#if JUCE_WINDOWS
        return "windows";
#elif JUCE_MAC
        return "macos";
#else
        return "linux";
#endif
    }

    /** "x64", "arm64", or for a 32-bit build "x86" or "arm". */
    static constexpr const char* architecture() noexcept
    {
#if JUCE_ARM && JUCE_64BIT
        return "arm64";
#elif JUCE_ARM
        return "arm";
#elif JUCE_64BIT
        return "x64";
#else
        return "x86";
#endif
    }
};
} // namespace malvex
