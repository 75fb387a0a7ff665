#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Settings files land in a temporary home folder, never in a real user's.
    char homeTemplate[] = "/tmp/sostra-test-home-XXXXXX";

    if (const auto* home = mkdtemp (homeTemplate))
    {
        setenv ("HOME", home, 1);
        setenv ("XDG_CONFIG_HOME", (std::string (home) + "/.config").c_str(), 1);
    }

    int result = 0;
    {
        // JUCE's message manager and its singletons live for the whole run, as in a host.
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    juce::File (homeTemplate).deleteRecursively();
    return result;
}
