// A second process for the kit's tests: several of these run at once against one settings file
// (or one feed) to show what happens between processes of one user.
//
//   sostra_settings_writer <settings path> <section> <count>
//       writes the keys "n0" ... "n<count-1>" with the values 0 ... count-1, each as a separate
//       store operation; exits 1 if any write fails
//   sostra_settings_writer --increment <settings path> <section> <count>
//       adds 1 to the section's "count" member <count> times, each a read-modify-write
//   sostra_settings_writer --read <settings path> <section> <key>
//       reads the member once and prints the read's status and the value: "found 1.5",
//       "absent" or "unavailable"
//   sostra_settings_writer --hold <settings path> <milliseconds>
//       holds the settings folder's lock file, prints "holding", and lets go after the time
//   sostra_settings_writer --hold-former <settings path> <milliseconds>
//       the same with the named lock that earlier releases take
//
// A write beyond a file-size limit (prlimit --fsize) fails with an error here rather than
// ending the process, as it does in a host that ignores SIGXFSZ.
//   sostra_settings_writer --check <settings path> <feed address> <instances>
//       starts that many update checkers together and prints, once none is checking, one line
//       per checker: "<status> <latest version>"
//   sostra_settings_writer --record <settings path> <usage address> <feed address> <milliseconds>
//       keeps sending usage pings and running update checks for that long, as the kit's
//       background threads do in a host

#include "FileLock.h"
#include "SettingsStore.h"
#include "TelemetryClient.h"
#include "UpdateChecker.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <vector>

namespace
{
int writeKeys (const juce::String& settingsPath, const juce::String& section, int count)
{
    int failures = 0;

    for (int i = 0; i < count; ++i)
    {
        // Several of these writing flat out can keep the lock from one for longer than a store
        // waits; like any caller that must record something, this one tries again.
        auto written = false;

        for (int attempt = 0; attempt < 5 && ! written; ++attempt)
            written = malvex::SettingsStore (settingsPath).setValue (section, "n" + juce::String (i), i);

        if (! written)
            ++failures;
    }

    if (failures > 0)
    {
        std::cerr << failures << " of " << count << " writes failed\n";
        return 1;
    }

    return 0;
}

/** The lock wait of a store in a test that counts lost changes: five writers queue for the lock
    hundreds of times, and on a loaded machine one can wait its turn longer than the product's
    bound. A change given up for that would count as lost; the bound has tests of its own.
*/
constexpr int patientLockWaitMs = 60000;

int increment (const juce::String& settingsPath, const juce::String& section, int count)
{
    int failures = 0;

    for (int i = 0; i < count; ++i)
    {
        const auto written = malvex::SettingsStore (settingsPath, patientLockWaitMs).updateSection (section, [] (const juce::var& current) {
            auto* object = new juce::DynamicObject();
            object->setProperty ("count", (int) current.getProperty ("count", 0) + 1);
            return juce::var (object);
        });

        if (! written)
            ++failures;
    }

    if (failures > 0)
    {
        std::cerr << failures << " of " << count << " increments failed\n";
        return 1;
    }

    return 0;
}

int readMember (const juce::String& settingsPath, const juce::String& section, const juce::String& key)
{
    const auto result = malvex::SettingsStore (settingsPath).readSection (section);

    switch (result.status)
    {
        case malvex::SettingsStore::ReadStatus::found:
            std::cout << "found " << result.value[juce::Identifier (key)].toString() << std::endl;
            break;
        case malvex::SettingsStore::ReadStatus::absent:
            std::cout << "absent" << std::endl;
            break;
        case malvex::SettingsStore::ReadStatus::unavailable:
            std::cout << "unavailable" << std::endl;
            break;
    }

    return 0;
}

int hold (const juce::String& settingsPath, int milliseconds, bool former)
{
    const auto file = malvex::SettingsStore (settingsPath).getSettingsFile();

    if (! file.getParentDirectory().createDirectory().wasOk())
        return 1;

    malvex::FileLock lock (malvex::SettingsStore::getLockFile (file));
    juce::InterProcessLock formerLock (malvex::SettingsStore::getLockName (file));

    if (! (former ? formerLock.enter (5000) : lock.enter (5000)))
        return 1;

    std::cout << "holding" << std::endl;
    juce::Thread::sleep (milliseconds);
    return 0;
}

malvex::UpdateChecker::Config checkerConfig (const juce::String& settingsPath, const juce::String& feedUrl)
{
    // The tests' feed is asked every time, as the test build's own feed is.
    return { "sostra", "Sostra", "1.0.0", feedUrl, settingsPath, true };
}

int check (const juce::String& settingsPath, const juce::String& feedUrl, int instances)
{
    std::vector<std::unique_ptr<malvex::UpdateChecker>> checkers;

    for (int i = 0; i < instances; ++i)
        checkers.push_back (std::make_unique<malvex::UpdateChecker> (checkerConfig (settingsPath, feedUrl)));

    for (auto& checker : checkers)
        checker->startCheck();

    const auto giveUpAt = juce::Time::getMillisecondCounter() + 60000;

    for (auto& checker : checkers)
        while (checker->getStatus() == malvex::UpdateChecker::Status::checking && juce::Time::getMillisecondCounter() < giveUpAt)
            juce::Thread::sleep (20);

    for (auto& checker : checkers)
        std::cout << (int) checker->getStatus() << " " << checker->getLatestVersion() << "\n";

    return 0;
}

int record (const juce::String& settingsPath, const juce::String& usageUrl, const juce::String& feedUrl, int milliseconds)
{
    malvex::TelemetryClient::Config config;
    config.productSlug = "sostra";
    config.productName = "Sostra";
    config.productVersion = "1.0.0";
    config.endpointUrl = usageUrl;
    config.settingsPath = settingsPath;
    config.pluginFormat = "vst3";
    config.consentVersion = "2026-07-10";
    config.welcomeVersion = "2026-07-10";
    config.startupDelayMs = 0;

    malvex::TelemetryClient telemetry (config);
    const auto endAt = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < endAt)
    {
        telemetry.sendHeartbeatNow();

        malvex::UpdateChecker checker (checkerConfig (settingsPath, feedUrl));
        checker.startCheck();

        while (checker.getStatus() == malvex::UpdateChecker::Status::checking && juce::Time::getMillisecondCounter() < endAt + 10000)
            juce::Thread::sleep (1);
    }

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
#ifdef SIGXFSZ
    std::signal (SIGXFSZ, SIG_IGN);
#endif

    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.size() == 3 && ! args[0].startsWith ("--"))
        return writeKeys (args[0], args[1], args[2].getIntValue());

    if (args.size() == 4 && args[0] == "--increment")
        return increment (args[1], args[2], args[3].getIntValue());

    if (args.size() == 4 && args[0] == "--read")
        return readMember (args[1], args[2], args[3]);

    if (args.size() == 3 && (args[0] == "--hold" || args[0] == "--hold-former"))
        return hold (args[1], args[2].getIntValue(), args[0] == "--hold-former");

    // The checkers and the telemetry client announce changes through the message queue.
    const juce::ScopedJuceInitialiser_GUI juce;

    if (args.size() == 4 && args[0] == "--check")
        return check (args[1], args[2], args[3].getIntValue());

    if (args.size() == 5 && args[0] == "--record")
        return record (args[1], args[2], args[3], args[4].getIntValue());

    std::cerr << "usage: see the comment at the top of SettingsWriterMain.cpp\n";
    return 2;
}
