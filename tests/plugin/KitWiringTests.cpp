// The processor's links to the maker's kit, against the test build's service address played by a
// loopback server: the records every kit object is built from, the one update check of a new
// instance, and which blocks count as playback.

#include "ServiceAddress.h"
#include "SostraBuildConfig.h"
#include "SostraIdentity.h"
#include "SostraKit.h"
#include "TavreloProcessor.h"
#include "devsupport/LoopbackServer.h"
#include "devsupport/MessagePump.h"
#include "support/ProductSettings.h"

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

namespace
{
const juce::String feedPath (SOSTRA_UPDATE_FEED_PATH);
const juce::String heartbeatPath ("/api/telemetry/heartbeat");

int countRequests (const LoopbackServer& server, const juce::String& path)
{
    int count = 0;

    for (const auto& r : server.received())
        count += r.path == path ? 1 : 0;

    return count;
}

/** A host transport that plays or stands still. */
struct Transport : juce::AudioPlayHead
{
    explicit Transport (bool isPlaying) : playing (isPlaying) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        return info;
    }

    bool playing;
};
} // namespace

TEST (KitWiring, EveryRecordNamesOneProductOneSettingsFileAndTheBuildsServices)
{
    using P = juce::AudioProcessor;
    const auto settingsFile = SostraKit::openSettings().getSettingsFile();
    EXPECT_EQ (settingsFile, juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                 .getChildFile ("MALVEX")
                                 .getChildFile ("Sostra")
                                 .getChildFile ("settings.json"));

    const auto fileOf = [] (const juce::String& settingsPath) { return malvex::SettingsStore (settingsPath).getSettingsFile(); };
    const auto services = ServiceAddress::getBaseUrl();
    const auto checker = SostraKit::makeUpdateCheckerConfig();
    EXPECT_EQ (fileOf (checker.settingsPath), settingsFile);
    EXPECT_EQ (checker.feedUrl, services + "/api/updates/sostra.json");

    const auto welcome = SostraKit::makeWelcomeDialogConfig();
    EXPECT_EQ (welcome.termsUrl, SOSTRA_WEBSITE_URL "/terms");
    EXPECT_TRUE (welcome.description.contains ("Sostra"));

    for (const auto type : { P::wrapperType_VST3, P::wrapperType_LV2, P::wrapperType_Undefined })
    {
        SCOPED_TRACE (SostraKit::pluginFormatName (type));
        const auto telemetry = SostraKit::makeTelemetryConfig (type);
        const auto support = SostraKit::makeSupportDialogConfig (type);

        for (const auto& [slug, name, version] : { std::tuple (checker.productSlug, checker.productName, checker.productVersion),
                                                   std::tuple (telemetry.productSlug, telemetry.productName, telemetry.productVersion),
                                                   std::tuple (support.productSlug, support.productName, support.productVersion) })
        {
            EXPECT_EQ (slug, "sostra");
            EXPECT_EQ (name, "Sostra");
            EXPECT_EQ (version, SOSTRA_VERSION_TEXT);
        }

        // The contact form tells the maker the same format as the usage pings.
        EXPECT_EQ (telemetry.pluginFormat, SostraKit::pluginFormatName (type));
        EXPECT_EQ (support.pluginFormat, telemetry.pluginFormat);
        EXPECT_EQ (fileOf (telemetry.settingsPath), settingsFile);
        EXPECT_EQ (telemetry.consentVersion, SOSTRA_CONSENT_VERSION);
        EXPECT_EQ (telemetry.welcomeVersion, SOSTRA_WELCOME_VERSION);
        EXPECT_EQ (telemetry.endpointUrl, services + "/api/telemetry/heartbeat");
        EXPECT_EQ (support.endpointUrl, services + "/api/plugin-support");
    }
}

TEST (KitWiring, AnInstanceAsksTheFeedOnceAHostPutsItToUse)
{
    auto services = LoopbackServer::forProductServices();
    ASSERT_TRUE (services->isRunning()) << services->getError();
    services->route (feedPath, { 200, R"({"latest_version": "9.0.0", "download_url": "https://malvex.example/d"})" });

    // Built only to be described, editor included (an LV2 Turtle writer reads the editor's size,
    // a host scans its plug-ins): nothing is asked.
    TavreloProcessor processor;
    auto& checker = processor.getUpdateChecker();
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    pumpMessages (300);
    EXPECT_EQ (checker.getStatus(), malvex::UpdateChecker::Status::idle);
    EXPECT_EQ (countRequests (*services, feedPath), 0) << "an instance nobody uses asked the feed";

    // Prepared to play (or its editor shown in a window, which the host tests see): one check.
    processor.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! checker.isThreadRunning()
                                                 && checker.getStatus() != malvex::UpdateChecker::Status::checking; }, 10000));
    EXPECT_EQ (checker.getStatus(), malvex::UpdateChecker::Status::updateAvailable);
    EXPECT_EQ (checker.getLatestVersion(), "9.0.0");

    // Preparing again, or asking again, changes nothing.
    processor.prepareToPlay (44100.0, 256);
    checker.startCheck();
    pumpMessages (300);
    EXPECT_FALSE (checker.isThreadRunning());
    EXPECT_EQ (countRequests (*services, feedPath), 1);

    processor.editorBeingDeleted (editor.get());
}

TEST (KitWiring, OnlyBlocksPlayedWhileSwitchedOnCountAsPlayback)
{
    auto services = LoopbackServer::forProductServices();
    ASSERT_TRUE (services->isRunning()) << services->getError();
    services->route (heartbeatPath, { 204 });
    services->route (feedPath, { 200, R"({"latest_version": "1.0.0"})" });

    // The user has consented and no ping went out today.
    ASSERT_TRUE (recordConsent (true));

    enum class Path
    {
        on,
        off,
        bypassed
    };

    struct Case
    {
        const char* name;
        Path path;
        std::optional<bool> playing; ///< none: no play head at all
        int pings;
    };

    // The process asks for one playback ping a day, so the one case that earns it comes last.
    const Case cases[] {
        { "on, stopped", Path::on, false, 0 },
        { "off, playing", Path::off, true, 0 },
        { "bypassed, playing", Path::bypassed, true, 0 },
        { "on, no play head", Path::on, std::nullopt, 0 },
        { "on, playing", Path::on, true, 1 },
    };

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        services->route (heartbeatPath, { 204 }); // keeps the route, forgets nothing else
        const auto before = countRequests (*services, heartbeatPath);

        TavreloProcessor processor;
        Transport transport (c.playing.value_or (false));
        processor.setPlayHead (c.playing.has_value() ? &transport : nullptr);
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        processor.getValueTreeState().getParameter ("enabled")->setValueNotifyingHost (c.path == Path::off ? 0.0f : 1.0f);

        juce::AudioBuffer<float> audio (0, blockSize);
        juce::MidiBuffer midi;

        // Five seconds and a block.
        for (int done = 0; done <= (int) (5 * sampleRate); done += blockSize)
        {
            midi.clear();

            if (c.path == Path::bypassed)
                processor.processBlockBypassed (audio, midi);
            else
                processor.processBlock (audio, midi);
        }

        // The client looks for a crossed threshold every 500 ms on the message thread, then sends
        // from its own thread: a loaded machine (Wine, tests side by side) can take seconds more.
        if (c.pings > 0)
            EXPECT_TRUE (pumpMessagesUntil ([&] { return countRequests (*services, heartbeatPath) > before; }, 20000));
        else
            pumpMessages (1200);

        EXPECT_EQ (countRequests (*services, heartbeatPath) - before, c.pings);
        processor.releaseResources();
    }
}
