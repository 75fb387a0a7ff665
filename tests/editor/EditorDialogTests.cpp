// The editor with its dialogs and the kit behind them, driven as a person would: the first
// editor greets with the welcome dialog, "Continue" records consent and a usage ping reaches the
// (loopback) usage endpoint, the help dialog's switch turns consent off and on, a support request
// carries the plug-in's state, and an update in the feed shows in the help dialog.

#include "editor/TavreloEditor.h"
#include "kit/SettingsStore.h"
#include "support/ComponentProbes.h"
#include "support/LoopbackServer.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

namespace
{
    malvex::SettingsStore settings() { return malvex::SettingsStore ("MALVEX/Sostra"); }

    juce::Button* buttonIn (juce::Component& root, const juce::String& text)
    {
        return findIn<juce::Button> (root, [&] (juce::Button& b) { return b.getButtonText() == text; });
    }

    struct EditorOnProcessor
    {
        EditorOnProcessor() { editor.reset (dynamic_cast<TavreloEditor*> (processor.createEditor())); }

        ~EditorOnProcessor()
        {
            processor.editorBeingDeleted (editor.get());
            editor.reset();
        }

        template <typename Dialog>
        Dialog& dialog() const
        {
            auto* d = findIn<Dialog> (*editor);
            jassert (d != nullptr);
            return *d;
        }

        TavreloProcessor processor;
        std::unique_ptr<TavreloEditor> editor;
    };

    void recordConsent (bool on)
    {
        auto telemetry = std::make_unique<juce::DynamicObject>();
        telemetry->setProperty ("telemetry_enabled", on);
        telemetry->setProperty ("consent_version", "2026-07-10");
        telemetry->setProperty ("welcome_version", "2026-07-10");
        settings().setSection ("telemetry", juce::var (telemetry.release()));
    }

    /** The requests the server received for one path (the processor also asks the update feed). */
    std::vector<LoopbackServer::Received> requestsFor (const LoopbackServer& server, const juce::String& path, int timeoutMs)
    {
        std::vector<LoopbackServer::Received> matching;
        pumpMessagesUntil ([&]
        {
            matching.clear();

            for (const auto& r : server.received())
                if (r.path == path)
                    matching.push_back (r);

            return ! matching.empty();
        }, timeoutMs);

        return matching;
    }

    bool consentOnRecord()
    {
        const auto telemetry = settings().getSection ("telemetry");
        return (bool) telemetry["telemetry_enabled"] && telemetry["consent_version"] == juce::var ("2026-07-10");
    }
} // namespace

class EditorDialogTest : public ::testing::Test
{
protected:
    void SetUp() override { settings().getSettingsFile().deleteFile(); }
};

TEST_F (EditorDialogTest, TheFirstEditorWelcomesAndContinueRecordsConsentAndPings)
{
    auto services = LoopbackServer::forProductServices();
    ASSERT_TRUE (services->isRunning()) << services->getError();
    services->route ("/api/telemetry/heartbeat", { 204 });

    {
        EditorOnProcessor e;
        auto& welcome = e.dialog<malvex::WelcomeDialog>();
        ASSERT_TRUE (welcome.isVisible());
        EXPECT_EQ (welcome.getBounds(), juce::Rectangle<int> (0, 0, 460, 330));
        // In front of everything but the tooltip window, which always stays on top.
        const auto& siblings = welcome.getParentComponent()->getChildren();

        for (auto i = siblings.indexOf (&welcome) + 1; i < siblings.size(); ++i)
            EXPECT_NE (dynamic_cast<juce::TooltipWindow*> (siblings[i]), nullptr) << siblings[i]->getName();

        auto* agree = findIn<juce::ToggleButton> (welcome);
        ASSERT_NE (agree, nullptr);
        EXPECT_TRUE (agree->getToggleState()) << "the consent box starts ticked";

        auto* proceed = buttonIn (welcome, "Continue");
        ASSERT_NE (proceed, nullptr);
        proceed->triggerClick();
        pumpMessagesUntil ([&] { return ! welcome.isVisible(); }, 2000);
        EXPECT_FALSE (welcome.isVisible());
        EXPECT_TRUE (consentOnRecord());
        EXPECT_EQ (settings().getSection ("telemetry")["welcome_version"], juce::var ("2026-07-10"));

        // The help dialog's switch follows the consent just given.
        auto* usageSwitch = findIn<juce::ToggleButton> (e.dialog<SostraHelpDialog>());
        ASSERT_NE (usageSwitch, nullptr);
        EXPECT_TRUE (usageSwitch->getToggleState());

        // The ping waits out the client's start delay (15 s) on its own thread.
        const auto received = requestsFor (*services, "/api/telemetry/heartbeat", 25000);
        ASSERT_EQ (received.size(), 1u);
        const auto payload = juce::JSON::parse (received[0].body);
        EXPECT_EQ (payload["event_type"], juce::var ("daily_heartbeat"));
        EXPECT_EQ (payload["format"], juce::var ("unknown")) << "built outside a plug-in wrapper";
    }

    EditorOnProcessor again;
    EXPECT_FALSE (again.dialog<malvex::WelcomeDialog>().isVisible()) << "the welcome is shown once per version";
}

TEST_F (EditorDialogTest, TheHelpDialogsSwitchTurnsConsentOffAndOn)
{
    recordConsent (true);
    EditorOnProcessor e;
    auto& help = e.dialog<SostraHelpDialog>();
    EXPECT_FALSE (help.isVisible());

    buttonIn (*e.editor, "?")->triggerClick();
    pumpMessagesUntil ([&] { return help.isVisible(); }, 2000);
    ASSERT_TRUE (help.isVisible());
    EXPECT_EQ (help.getBounds(), juce::Rectangle<int> (0, 0, 460, 330));

    auto* usageSwitch = findIn<juce::ToggleButton> (help);
    ASSERT_NE (usageSwitch, nullptr);
    EXPECT_TRUE (usageSwitch->getToggleState());

    usageSwitch->triggerClick();
    pumpMessagesUntil ([] { return ! consentOnRecord(); }, 2000);
    EXPECT_FALSE (consentOnRecord());
    EXPECT_FALSE (usageSwitch->getToggleState());

    usageSwitch->triggerClick();
    pumpMessagesUntil ([] { return consentOnRecord(); }, 2000);
    EXPECT_TRUE (consentOnRecord());
    EXPECT_TRUE (usageSwitch->getToggleState());

    buttonIn (help, "Close")->triggerClick();
    pumpMessagesUntil ([&] { return ! help.isVisible(); }, 2000);
    EXPECT_FALSE (help.isVisible());
}

TEST_F (EditorDialogTest, ASupportRequestCarriesThePluginsState)
{
    recordConsent (false);
    auto services = LoopbackServer::forProductServices();
    ASSERT_TRUE (services->isRunning()) << services->getError();
    services->route ("/api/plugin-support", { 200, R"({"ok": true, "requestId": "R-1"})" });

    EditorOnProcessor e;
    e.processor.getValueTreeState().getParameter ("enabled")->setValueNotifyingHost (0.0f);
    auto& support = e.dialog<malvex::SupportDialog>();
    EXPECT_FALSE (support.isVisible());

    findIn<juce::Button> (*e.editor, [] (juce::Button& b) { return b.getName() == "Email"; })->triggerClick();
    pumpMessagesUntil ([&] { return support.isVisible(); }, 2000);
    ASSERT_TRUE (support.isVisible());
    EXPECT_EQ (support.getBounds(), juce::Rectangle<int> (0, 0, 460, 330));

    juce::Array<juce::TextEditor*> inputs;

    for (auto* child : support.getChildren())
        if (auto* input = dynamic_cast<juce::TextEditor*> (child))
            inputs.add (input);

    ASSERT_EQ (inputs.size(), 2);
    EXPECT_EQ (inputs[0]->getText(), "") << "the reply address starts empty";
    inputs[0]->setText ("someone@example.com");
    inputs[1]->setText ("The loop point still re-attacks in my host.");

    auto* attach = findIn<juce::ToggleButton> (support, [] (juce::ToggleButton& t)
                                               { return t.getButtonText() == "Include current plugin state as project JSON"; });
    ASSERT_NE (attach, nullptr);

    if (! attach->getToggleState())
        attach->triggerClick();

    pumpMessages (20);
    auto* send = findIn<juce::TextButton> (support, [] (juce::TextButton& b) { return (bool) b.getProperties()["isPrimary"]; });
    ASSERT_NE (send, nullptr);
    send->triggerClick();

    const auto received = requestsFor (*services, "/api/plugin-support", 10000);
    ASSERT_EQ (received.size(), 1u);
    const auto body = juce::JSON::parse (received[0].body);
    EXPECT_EQ (body["product"], juce::var ("sostra"));
    const auto snapshot = juce::JSON::parse (body["project_json"].toString());
    ASSERT_TRUE (snapshot.isObject()) << received[0].body;

    juce::MemoryBlock sent, state;
    ASSERT_TRUE (sent.fromBase64Encoding (snapshot["stateBase64"].toString()));
    e.processor.getStateInformation (state);
    EXPECT_EQ (sent, state);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return support.getStatusMessage() == "Message sent. Reference: R-1"; }, 5000))
        << support.getStatusMessage();
}

TEST_F (EditorDialogTest, AnUpdateShowsInTheHelpDialogToo)
{
    recordConsent (false);
    auto services = LoopbackServer::forProductServices();
    services->route ("/api/updates/sostra.json",
                     { 200, R"({"latest_version": "1.4.0", "download_url": "https://malvex.example/get/sostra", "release_notes_url": ""})" });

    EditorOnProcessor e;
    auto& help = e.dialog<SostraHelpDialog>();
    const auto findDownload = [&]
    {
        return findIn<juce::HyperlinkButton> (help, [] (juce::HyperlinkButton& link)
                                              { return link.getURL().toString (false) == "https://malvex.example/get/sostra"; });
    };

    // The checker's thread flags the update before the change message reaches the editor.
    pumpMessagesUntil ([&] { return findDownload() != nullptr; }, 10000);
    auto* download = findDownload();
    ASSERT_NE (download, nullptr) << "the help dialog links the download";
    EXPECT_TRUE (download->isVisible());
}

TEST_F (EditorDialogTest, AtScaleOneAndAHalfAnOpenDialogCoversTheWindow)
{
    recordConsent (false);
    settings().setValue ("ui", "scale", 1.5);
    EditorOnProcessor e;
    ASSERT_EQ (e.editor->getBounds(), juce::Rectangle<int> (0, 0, 690, 495));

    buttonIn (*e.editor, "?")->triggerClick();
    pumpMessages (20);
    auto& help = e.dialog<SostraHelpDialog>();
    EXPECT_EQ (e.editor->getLocalArea (&help, help.getLocalBounds()), e.editor->getLocalBounds());
}
