#pragma once

// What every fuzz target shares: a private home folder, JUCE's message manager, and a way to stop
// with a readable account of what went wrong.

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

// libFuzzer's entry points; a target defines the first only when it has set-up to do.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace sostra_fuzz
{
/** Points HOME and XDG_CONFIG_HOME at a fresh temporary folder, removed again at exit, so
    that no settings file of a real user is read or written. Call first, before any JUCE
    object asks where the application-data folder is.
*/
inline void useTemporaryHome()
{
    static std::string home;

    if (! home.empty())
        return;

    // Under TMPDIR when set: every settings write is synced to its disk, which on a memory file
    // system costs nothing and on a real disk would make the fuzzer wait on each input.
    const auto* tmp = std::getenv ("TMPDIR");
    auto folder = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/sostra-fuzz-home-XXXXXX";

    if (mkdtemp (folder.data()) == nullptr)
    {
        std::perror ("mkdtemp");
        std::abort();
    }

    home = folder;
    setenv ("HOME", home.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);

    std::atexit ([] {
        std::error_code ignored;
        std::filesystem::remove_all (home, ignored);
    });
}

/** JUCE's message manager for the whole run, as a host provides it. */
inline void initialiseJuce()
{
    juce::initialiseJuce_GUI();
}

/** Runs `release` and shuts JUCE down at exit. Call it after the objects `release` destroys
    are built: exit handlers run in reverse order, so this one then runs before JUCE's own
    function-local statics, created along with those objects, are torn down.
*/
inline void releaseAtExit (void (*release)())
{
    static void (*releaseFunction)() = nullptr;
    releaseFunction = release;

    std::atexit ([] {
        releaseFunction();
        juce::shutdownJuce_GUI();
    });
}

/** Stops the run so that libFuzzer keeps the input that got here. */
[[noreturn]] inline void fail (const std::string& what)
{
    std::fprintf (stderr, "\n==== fuzz check failed ====\n%s\n", what.c_str());
    std::fflush (stderr);
    std::abort();
}

inline std::string quoted (const juce::String& text)
{
    return "\"" + text.toStdString() + "\" (" + std::to_string (text.length()) + " characters)";
}
} // namespace sostra_fuzz
