#include "SostraIdentity.h"
#include "devsupport/LoopbackServer.h"
#include "support/FormerLockFiles.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if JUCE_WINDOWS
// Windows gives no process its own application-data folder: the test runner gives the whole run a
// scratch user profile (a Wine prefix of its own), shared by every test program. A program whose
// tests use the product's settings folder starts without it; those programs take the product's
// lock and so never overlap. Every other program leaves that folder alone, as it may be running
// beside one whose consent or ping record is in there (the kit's tests use folders of their own).
static juce::File makeTestHome()
{
#if SOSTRA_TESTS_USE_PRODUCT_SETTINGS
    juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile (SOSTRA_SETTINGS_PATH).deleteRecursively();
#endif
    return {};
}
#else
// Settings files land in a temporary home folder, never in a real user's: without one the run
// stops before any test can write to the developer's own settings.
static juce::File makeTestHome()
{
    char homeTemplate[] = "/tmp/sostra-test-home-XXXXXX";

    if (const auto* home = mkdtemp (homeTemplate))
    {
        setenv ("HOME", home, 1);
        setenv ("XDG_CONFIG_HOME", (std::string (home) + "/.config").c_str(), 1);
        return juce::File (home);
    }

    std::fprintf (stderr, "cannot make a temporary home folder in /tmp (%s): no test runs in the real one\n", std::strerror (errno));
    std::exit (1);
}
#endif

int main (int argc, char** argv)
{
    // For the loopback server's own test: start a server, tell its port, and end at once without
    // running a single destructor, as a program ended at a time limit or by a crash does.
    if (argc == 2 && std::strcmp (argv[1], LoopbackServer::startAndVanishArgument) == 0)
    {
        auto* server = new LoopbackServer();
        std::printf ("PORT %s\n", server->isRunning() ? juce::String (server->getPort()).toRawUTF8() : server->getError().toRawUTF8());
        std::fflush (stdout);
        std::_Exit (0);
    }

    ::testing::InitGoogleTest (&argc, argv);
    const auto home = makeTestHome();
    LoopbackServer::chooseServicesPort();

    int result = 0;
    {
        // JUCE's message manager and its singletons live for the whole run, as in a host.
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    if (home != juce::File())
    {
        // The product's own folder too, which a test may have removed after using it.
        const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
        sostra_tests::getFormerLockFile (appData.getChildFile (SOSTRA_SETTINGS_PATH).getChildFile ("settings.json")).deleteFile();
        sostra_tests::removeFormerLockFiles (home);
        home.deleteRecursively();
    }
    return result;
}
