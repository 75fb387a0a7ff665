// The editor with its dialogs and the kit behind them, driven as a person would: the first
// editor greets with the welcome dialog, "Continue" records consent and a usage ping reaches the
// (loopback) usage endpoint, the help dialog's switch turns consent off and on, a support request
// carries the plug-in's state, and an update in the feed shows in the help dialog.

#include "SostraIdentity.h"
#include "support/ComponentProbes.h"
#include "support/EditorOnProcessor.h"
#include "support/EditorOnScreen.h"
#include "devsupport/LoopbackServer.h"
#include "devsupport/MessagePump.h"
#include "support/OnScreen.h"
#include "support/ProductSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

namespace
{
juce::Button* buttonIn (juce::Component& root, const juce::String& text)
{
    return findIn<juce::Button> (root, [&] (juce::Button& b) { return b.getButtonText() == text; });
}

/** The requests the server received for one path (the processor also asks the update feed). */
std::vector<LoopbackServer::Received> requestsFor (const LoopbackServer& server, const juce::String& path, int timeoutMs)
{
    std::vector<LoopbackServer::Received> matching;
    pumpMessagesUntil ([&] {
        matching.clear();

        for (const auto& r : server.received())
            if (r.path == path)
                matching.push_back (r);

        return ! matching.empty();
    },
                       timeoutMs);

    return matching;
}

bool consentOnRecord()
{
    const auto telemetry = productSettings().getSection ("telemetry");
    return (bool) telemetry["telemetry_enabled"] && telemetry["consent_version"] == juce::var (SOSTRA_CONSENT_VERSION);
}
} // namespace

class EditorDialogTest : public ::testing::Test
{
protected:
    void SetUp() override { productSettings().getSettingsFile().deleteFile(); }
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

        // The welcome's legal link leads to the maker's terms, in the editor's browser.
        auto* terms = findIn<juce::HyperlinkButton> (welcome);
        ASSERT_NE (terms, nullptr);
        terms->triggerClick();
        pumpMessages (20);
        EXPECT_EQ (e.browser.opened, juce::StringArray ("https://malvex.com/terms"));

        auto* proceed = buttonIn (welcome, "Continue");
        ASSERT_NE (proceed, nullptr);
        proceed->triggerClick();
        pumpMessagesUntil ([&] { return ! welcome.isVisible(); }, 2000);
        EXPECT_FALSE (welcome.isVisible());
        EXPECT_TRUE (consentOnRecord());
        EXPECT_EQ (productSettings().getSection ("telemetry")["welcome_version"], juce::var (SOSTRA_WELCOME_VERSION));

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

TEST_F (EditorDialogTest, TwoWelcomesAtOnceKeepTheDeclineAndSendNoPing)
{
    auto services = LoopbackServer::forProductServices();
    ASSERT_TRUE (services->isRunning()) << services->getError();
    services->route ("/api/telemetry/heartbeat", { 204 });

    // A host reopens a project with two Sostra windows: both greet before either is answered.
    EditorOnProcessor first, second;
    auto& firstWelcome = first.dialog<malvex::WelcomeDialog>();
    auto& secondWelcome = second.dialog<malvex::WelcomeDialog>();
    ASSERT_TRUE (firstWelcome.isVisible());
    ASSERT_TRUE (secondWelcome.isVisible());

    // The user declines in the first; a click on "Continue" in the second, still ticked, is on
    // its way meanwhile.
    findIn<juce::ToggleButton> (firstWelcome)->triggerClick();
    buttonIn (firstWelcome, "Continue")->triggerClick();
    buttonIn (secondWelcome, "Continue")->triggerClick();
    pumpMessagesUntil ([&] { return ! firstWelcome.isVisible() && ! secondWelcome.isVisible(); }, 2000);
    ASSERT_FALSE (firstWelcome.isVisible());
    ASSERT_FALSE (secondWelcome.isVisible());

    EXPECT_FALSE (consentOnRecord()) << "the second welcome turned the decline into consent";
    EXPECT_EQ (productSettings().getSection ("telemetry")["welcome_version"], juce::var (SOSTRA_WELCOME_VERSION));

    // Every run asked for (the windows' opening pings among them) waits out the client's start
    // delay (15 s), then finds no consent.
    pumpMessages (500);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! first.processor.getTelemetryClient().isThreadRunning()
                                                 && ! second.processor.getTelemetryClient().isThreadRunning(); },
                                    25000));
    EXPECT_TRUE (requestsFor (*services, "/api/telemetry/heartbeat", 100).empty()) << "a ping was sent";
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

    auto* attach = findIn<juce::ToggleButton> (support, [] (juce::ToggleButton& t) { return t.getButtonText() == "Include current plugin state as project JSON"; });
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
    EXPECT_EQ (body["product"], juce::var (SOSTRA_PRODUCT_SLUG));
    const auto snapshot = juce::JSON::parse (body["project_json"].toString());
    ASSERT_TRUE (snapshot.isObject()) << received[0].body;

    juce::MemoryBlock sent, state;
    ASSERT_TRUE (sent.fromBase64Encoding (snapshot["stateBase64"].toString()));
    e.processor.getStateInformation (state);
    EXPECT_EQ (sent, state);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return support.getStatusMessage() == "Message sent. Reference: R-1"; }, 5000))
        << support.getStatusMessage();
}

TEST_F (EditorDialogTest, TheSwitchAsksForAPingOnlyWhenTurnedOnAndShowsOnlyConsentOnRecord)
{
    auto services = LoopbackServer::forProductServices();
    services->route ("/api/telemetry/heartbeat", { 204 });

    // Each editor is closed before its own opening ping is due, so only the switch can ask for one.
    const auto flip = [] (TavreloProcessor& processor, bool on) {
        std::unique_ptr<TavreloEditor> editor (dynamic_cast<TavreloEditor*> (processor.createEditor()));
        auto* usageSwitch = findIn<juce::ToggleButton> (*findIn<SostraHelpDialog> (*editor));
        usageSwitch->setToggleState (on, juce::sendNotificationSync);
        const auto shown = usageSwitch->getToggleState();
        processor.editorBeingDeleted (editor.get());
        return shown;
    };

    {
        recordConsent (true);
        TavreloProcessor processor;
        EXPECT_FALSE (flip (processor, false));
        EXPECT_FALSE (consentOnRecord());
        EXPECT_FALSE (processor.getTelemetryClient().isThreadRunning()) << "turning consent off asked for a ping";
    }

    {
        // Consent that cannot be recorded (the settings folder cannot be made) is not shown as given.
        const auto folder = productSettings().getSettingsFile().getParentDirectory();
        ASSERT_TRUE (folder.deleteRecursively());
        ASSERT_TRUE (folder.create());
        TavreloProcessor processor;
        EXPECT_FALSE (flip (processor, true));
        EXPECT_FALSE (consentOnRecord());
        ASSERT_TRUE (folder.deleteFile());
    }

    recordConsent (false);
    TavreloProcessor processor;
    EXPECT_TRUE (flip (processor, true));
    EXPECT_TRUE (consentOnRecord());

    // The ping waits out the client's start delay (15 s) on its thread.
    EXPECT_FALSE (requestsFor (*services, "/api/telemetry/heartbeat", 20000).empty()) << "turning consent on sent no ping";
}

TEST_F (EditorDialogTest, AnUpdateShowsInTheHelpDialogToo)
{
    recordConsent (false);
    auto services = LoopbackServer::forProductServices();
    services->route (SOSTRA_UPDATE_FEED_PATH,
                     { 200, R"({"latest_version": "1.4.0", "download_url": "https://malvex.example/get/sostra", "release_notes_url": ""})" });

    EditorOnProcessor e;
    auto& help = e.dialog<SostraHelpDialog>();
    const auto findDownload = [&] {
        return findIn<juce::HyperlinkButton> (help, [] (juce::HyperlinkButton& link) { return link.getURL().toString (false) == "https://malvex.example/get/sostra"; });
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
    productSettings().setValue ("ui", "scale", 1.5);
    EditorOnProcessor e;
    ASSERT_EQ (e.editor->getBounds(), juce::Rectangle<int> (0, 0, 690, 495));

    buttonIn (*e.editor, "?")->triggerClick();
    pumpMessages (20);
    auto& help = e.dialog<SostraHelpDialog>();
    EXPECT_EQ (e.editor->getLocalArea (&help, help.getLocalBounds()), e.editor->getLocalBounds());
}

//==============================================================================
/** The keyboard's way through the editor's dialogs, on screen. */
class EditorKeyboardOnScreen : public EditorOnScreen
{
protected:
    void TearDown() override
    {
        EditorOnScreen::TearDown();
        services.reset();
    }

    static juce::String focusedName()
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        return focused == nullptr ? juce::String ("nothing") : focused->getName() + " (" + typeid (*focused).name() + ")";
    }

    static bool holdsFocus (juce::Component& dialog)
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        return focused != nullptr && (focused == &dialog || dialog.isParentOf (focused));
    }

    float enabled() const { return e->processor.getValueTreeState().getParameter ("enabled")->getValue(); }

    /** Tab from the dialog's last control comes back to its first and Shift-Tab goes back; a
        round of Tabs and Returns never leaves it, and reaches nothing of the editor beneath.
    */
    void expectTheKeyboardStaysIn (juce::Component& dialog)
    {
        ASSERT_TRUE (dialog.isVisible());
        const auto controls = dialog.createKeyboardFocusTraverser()->getAllComponents (&dialog);
        ASSERT_GE (controls.size(), 2u);

        controls.back()->grabKeyboardFocus();
        pumpMessages (30);
        ASSERT_TRUE (controls.back()->hasKeyboardFocus (false)) << focusedName();

        press (tab);
        EXPECT_TRUE (controls.front()->hasKeyboardFocus (false)) << "Tab from the last control went to " << focusedName();
        press (shiftTab);
        EXPECT_TRUE (controls.back()->hasKeyboardFocus (false)) << "Shift-Tab from the first control went to " << focusedName();

        for (size_t i = 0; i < controls.size() + 2; ++i)
        {
            press (tab);
            EXPECT_TRUE (holdsFocus (dialog)) << "Tab " << i << " went to " << focusedName();
        }

        // Wherever the focus now is, Return presses something of the dialog at most.
        for (size_t i = 0; i < controls.size() && dialog.isVisible(); ++i)
        {
            controls[i]->grabKeyboardFocus();
            press (tab);
            press (returnKey);
        }

        EXPECT_EQ (enabled(), 1.0f) << "a key changed the parameter beneath the dialog";

        // The icons beneath open the maker's pages; a dialog's own links open only legal pages.
        for (const auto& address : e->browser.opened)
            EXPECT_TRUE (address.contains ("/terms")) << "an icon beneath opened " << address;
    }

    const juce::KeyPress tab { juce::KeyPress::tabKey, {}, '\t' };
    const juce::KeyPress shiftTab { juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, '\t' };
    const juce::KeyPress returnKey { juce::KeyPress::returnKey, {}, '\r' };
    const juce::KeyPress escape { juce::KeyPress::escapeKey };

    std::unique_ptr<LoopbackServer> services;
};

TEST_F (EditorKeyboardOnScreen, TheKeyboardStaysInsideEachOpenDialog)
{
    ASSERT_TRUE (openOnScreen (true));
    auto& welcome = e->dialog<malvex::WelcomeDialog>();
    auto& help = e->dialog<SostraHelpDialog>();
    auto& support = e->dialog<malvex::SupportDialog>();

    ASSERT_TRUE (welcome.isVisible());
    // The window manager's focus reaches the editor's components a few messages after the
    // window itself reports it.
    pumpMessagesUntil ([&] { return holdsFocus (welcome); }, 2000);
    EXPECT_TRUE (holdsFocus (welcome)) << focusedName();
    expectTheKeyboardStaysIn (welcome);
    EXPECT_FALSE (help.isVisible()) << "the help dialog opened on top of the welcome";
    EXPECT_FALSE (support.isVisible());

    buttonIn (welcome, "Continue")->triggerClick();
    pumpMessages (30);
    ASSERT_FALSE (welcome.isVisible());

    // Opened from the keyboard: the help dialog takes the focus from the "?" button.
    auto* helpButton = buttonIn (*e->editor, "?");
    helpButton->grabKeyboardFocus();
    press (returnKey);
    ASSERT_TRUE (help.isVisible());
    EXPECT_TRUE (holdsFocus (help)) << focusedName();
    expectTheKeyboardStaysIn (help);
    help.setVisible (false);

    findIn<juce::Button> (*e->editor, [] (juce::Button& b) { return b.getName() == "Email"; })->triggerClick();
    pumpMessages (30);
    ASSERT_TRUE (support.isVisible());
    EXPECT_TRUE (holdsFocus (support)) << focusedName();
    expectTheKeyboardStaysIn (support);

    // Escape still closes the form from any of its buttons.
    buttonIn (support, "Cancel")->grabKeyboardFocus();
    press (escape);
    EXPECT_FALSE (support.isVisible());
    EXPECT_EQ (enabled(), 1.0f);
}

TEST_F (EditorKeyboardOnScreen, TabBringsEachControlOfTheHelpIntoView)
{
    ASSERT_TRUE (openOnScreen (false));
    auto& help = e->dialog<SostraHelpDialog>();
    buttonIn (*e->editor, "?")->grabKeyboardFocus();
    press (returnKey);
    ASSERT_TRUE (help.isVisible());

    auto* viewport = findIn<juce::Viewport> (help);
    ASSERT_NE (viewport, nullptr);
    auto* body = viewport->getViewedComponent();
    const auto inView = [&] (juce::Component& c) { return viewport->getViewArea().contains (body->getLocalArea (&c, c.getLocalBounds())); };

    auto* notices = buttonIn (help, "View notices");
    ASSERT_NE (notices, nullptr);
    ASSERT_FALSE (inView (*notices)) << "the notices link is in view from the start, so this proves nothing";

    // Two rounds: down to the foot of the body, and back to its top after Tab wraps round.
    const auto rounds = 2 * help.createKeyboardFocusTraverser()->getAllComponents (&help).size();
    auto reachedNotices = false;

    for (size_t i = 0; i < rounds; ++i)
    {
        press (tab);
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        ASSERT_NE (focused, nullptr);
        reachedNotices = reachedNotices || focused == notices;

        if (body->isParentOf (focused))
            EXPECT_TRUE (inView (*focused)) << focusedName() << " has the focus out of view after Tab " << i;
    }

    EXPECT_TRUE (reachedNotices);
}

TEST_F (EditorKeyboardOnScreen, TheContactFormKeepsTheCaretWhenAnUpdateNoticeAppears)
{
    // The update check ends while the user types, and the notice appearing lays the editor out.
    services = LoopbackServer::forProductServices();
    auto late = LoopbackServer::Route { 200, R"({"latest_version": "9.0.0", "download_url": "https://malvex.example/get"})" };
    late.delayMs = 1500;
    services->route (SOSTRA_UPDATE_FEED_PATH, late);

    ASSERT_TRUE (openOnScreen (false));
    findIn<juce::Button> (*e->editor, [] (juce::Button& b) { return b.getName() == "Email"; })->triggerClick();
    pumpMessages (30);

    auto* description = findIn<juce::TextEditor> (*e->editor, [] (juce::TextEditor& t) { return t.getName() == "Problem description"; });
    ASSERT_NE (description, nullptr);
    description->grabKeyboardFocus();
    press (juce::KeyPress ('a', {}, 'a'));
    ASSERT_FALSE (e->processor.getUpdateChecker().isUpdateAvailable()) << "the feed answered before the user typed";

    auto* notice = findIn<juce::HyperlinkButton> (*e->editor, [] (juce::HyperlinkButton& l) { return l.getButtonText().startsWith ("Update available"); });
    ASSERT_NE (notice, nullptr);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return notice->isVisible(); }, 15000));

    EXPECT_TRUE (description->hasKeyboardFocus (false)) << "the focus went to " << focusedName();
    press (juce::KeyPress ('b', {}, 'b'));
    EXPECT_EQ (description->getText(), "ab");
}

TEST_F (EditorDialogTest, AnOpenDialogIsInFrontOfEveryControlAndTakesTheirClicks)
{
    recordConsent (false);

    for (const auto scale : { 1.0, 1.5 })
    {
        productSettings().setValue ("ui", "scale", scale);
        EditorOnProcessor e;
        e.editor->setVisible (true); // as in a host's window, so that clicks are hit-tested
        auto& content = *e.editor->getChildComponent (0);
        auto* tips = findIn<juce::TooltipWindow> (*e.editor);
        ASSERT_NE (tips, nullptr);

        const auto openHelp = [&]() -> juce::Component& { buttonIn (*e.editor, "?")->triggerClick(); pumpMessages (20); return e.dialog<SostraHelpDialog>(); };
        const auto openSupport = [&]() -> juce::Component& {
            findIn<juce::Button> (*e.editor, [] (juce::Button& b) { return b.getName() == "Email"; })->triggerClick();
            pumpMessages (20);
            return e.dialog<malvex::SupportDialog>();
        };

        for (const auto& open : { std::function<juce::Component&()> (openHelp), std::function<juce::Component&()> (openSupport) })
        {
            auto& dialog = open();
            SCOPED_TRACE (dialog.getName() + " at scale " + juce::String (scale));
            ASSERT_TRUE (dialog.isVisible());
            ASSERT_EQ (dialog.getParentComponent(), &content);

            // Above every other child of the content but the tooltip window.
            const auto dialogIndex = content.getIndexOfChildComponent (&dialog);

            for (int i = dialogIndex + 1; i < content.getNumChildComponents(); ++i)
                EXPECT_TRUE (content.getChildComponent (i) == tips || ! content.getChildComponent (i)->isVisible())
                    << content.getChildComponent (i)->getName() << " is in front of the dialog";

            // Where a control lies beneath, the window's click reaches the dialog.
            for (const auto* name : { "Enabled", "Re-arm Notes", "?", "Website", "Discord" })
            {
                auto* control = findIn<juce::Button> (*e.editor, [&] (juce::Button& b) { return b.getName() == name || b.getButtonText() == name; });
                ASSERT_NE (control, nullptr) << name;
                const auto centre = e.editor->getLocalPoint (control, control->getLocalBounds().getCentre());
                auto* hit = e.editor->getComponentAt (centre);
                EXPECT_TRUE (hit == &dialog || dialog.isParentOf (hit))
                    << "a click on " << control->getName() << " reached " << (hit != nullptr ? hit->getName() : juce::String ("nothing"));
            }

            dialog.setVisible (false);
        }
    }
}

TEST_F (EditorDialogTest, AChangeMessageThatKeepsTheAvailabilityStillRefreshesTheUpdateDetails)
{
    // Whatever the editor shows of an update is read afresh at every change message, not only
    // when availability flips: a stale address, however it came about, is put right.
    recordConsent (false);
    auto services = LoopbackServer::forProductServices();
    services->route (SOSTRA_UPDATE_FEED_PATH,
                     { 200, R"({"latest_version": "1.4.0", "download_url": "https://malvex.example/get/sostra", "release_notes_url": ""})" });

    EditorOnProcessor e;
    auto& checker = e.processor.getUpdateChecker();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return checker.isUpdateAvailable(); }, 10000));
    pumpMessages (100);

    auto* notice = findIn<juce::HyperlinkButton> (*e.editor, [] (juce::HyperlinkButton& l) { return l.getButtonText().startsWith ("Update available"); });
    ASSERT_NE (notice, nullptr);
    ASSERT_TRUE (notice->isVisible());
    auto& help = e.dialog<SostraHelpDialog>();

    const auto helpDownload = [&] {
        return findIn<juce::HyperlinkButton> (help, [] (juce::HyperlinkButton& link) { return link.isVisible() && link.getURL().toString (false).contains ("/get/"); });
    };

    notice->setURL (juce::URL ("https://stale.example/get/old"));
    help.setUpdateInfo ("0.9.0", "https://stale.example/get/old");

    checker.sendChangeMessage(); // the same result: still available
    pumpMessages (100);

    EXPECT_TRUE (notice->isVisible());
    EXPECT_EQ (notice->getURL().toString (false), "https://malvex.example/get/sostra");
    ASSERT_NE (helpDownload(), nullptr);
    EXPECT_EQ (helpDownload()->getURL().toString (false), "https://malvex.example/get/sostra");
}
