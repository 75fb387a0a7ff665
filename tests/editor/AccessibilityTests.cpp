// What assistive technology finds in the editor and its dialogs, read from each component's
// accessibility handler as a screen reader reads it (JUCE's own interface, on every platform),
// and the keyboard's ways through them: scaling, opening a dialog and coming back from it.

#include "SostraBuildConfig.h"
#include "SostraIdentity.h"
#include "devsupport/ComponentSearch.h"
#include "devsupport/LoopbackServer.h"
#include "devsupport/MessagePump.h"
#include "support/EditorOnProcessor.h"
#include "support/EditorOnScreen.h"
#include "support/NewerRelease.h"
#include "support/OnScreen.h"
#include "support/ProductSettings.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace
{
using Role = juce::AccessibilityRole;
using Action = juce::AccessibilityActionType;

const char* roleName (Role role)
{
    const std::pair<Role, const char*> names[] {
        { Role::button, "button" },
        { Role::toggleButton, "toggle button" },
        { Role::hyperlink, "hyperlink" },
        { Role::staticText, "static text" },
        { Role::editableText, "editable text" },
        { Role::dialogWindow, "dialog" },
        { Role::ignored, "ignored" },
        { Role::group, "group" },
        { Role::unspecified, "unspecified" },
        { Role::label, "label" },
    };

    for (const auto& [known, name] : names)
        if (known == role)
            return name;

    return "other";
}

/** What a screen reader is told of one component. */
struct Expected
{
    const char* what;
    juce::Component* component;
    Role role;
    juce::String title;
    std::optional<bool> checked {};   ///< for what can be ticked: whether it is
    std::vector<Action> actions {};   ///< what a reader can do with it
    juce::String help {};             ///< the tooltip it reads out, where it has one
    juce::String descriptionStart {}; ///< how its description begins, where it has one
};

void expectPresented (const Expected& e)
{
    SCOPED_TRACE (e.what);
    ASSERT_NE (e.component, nullptr) << "not found";
    auto* handler = e.component->getAccessibilityHandler();
    ASSERT_NE (handler, nullptr) << "no accessibility handler";

    EXPECT_STREQ (roleName (handler->getRole()), roleName (e.role));
    EXPECT_EQ (handler->getTitle(), e.title);

    const auto state = handler->getCurrentState();
    EXPECT_EQ (state.isCheckable(), e.checked.has_value());

    if (e.checked.has_value())
    {
        EXPECT_EQ (state.isChecked(), *e.checked);
        ASSERT_NE (handler->getValueInterface(), nullptr);
        EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), *e.checked ? "On" : "Off");
    }

    for (auto action : e.actions)
        EXPECT_TRUE (handler->getActions().contains (action)) << "cannot do action " << (int) action;

    if (e.help.isNotEmpty())
        EXPECT_EQ (handler->getHelp(), e.help);

    if (e.descriptionStart.isNotEmpty())
        EXPECT_TRUE (handler->getDescription().startsWith (e.descriptionStart)) << handler->getDescription();
}

juce::Component* named (juce::Component& parent, const juce::String& name)
{
    return findIn<juce::Component> (parent, [&] (juce::Component& c) { return c.getName() == name; });
}

juce::Button* withText (juce::Component& parent, const juce::String& text)
{
    return findIn<juce::Button> (parent, [&] (juce::Button& b) { return b.getButtonText() == text && b.isShowing(); });
}

/** The editor on screen: an accessibility handler needs a native window. */
class EditorAccessibilityOnScreen : public EditorOnScreen
{};
} // namespace

TEST_F (EditorAccessibilityOnScreen, EveryControlOfTheEditorSaysWhatItIs)
{
    ASSERT_TRUE (openOnScreen (false));
    auto& editor = *e->editor;
    auto& content = e->content();
    auto* corner = findIn<juce::ResizableCornerComponent> (editor, [] (auto&) { return true; });

    const Expected rows[] {
        { "the window", &editor, Role::unspecified, "Sostra", {}, {}, {}, "Holds matching notes" },
        { "the frame that scales", &content, Role::ignored, "" },
        { "website", named (editor, "Website"), Role::button, "Open Malvex website", {}, { Action::press }, "Open Malvex website" },
        { "guide", named (editor, "Documentation"), Role::button, "Open Sostra user guide", {}, { Action::press } },
        { "support", named (editor, "Email"), Role::button, "Contact MALVEX support", {}, { Action::press } },
        { "community", named (editor, "Discord"), Role::button, "Join Malvex on Discord", {}, { Action::press } },
        { "help", withText (editor, "?"), Role::button, "Help and privacy", {}, { Action::press }, "Open Sostra help and privacy settings" },
        { "the switch", withText (editor, "Enabled"), Role::button, "Enabled", true, { Action::press, Action::toggle }, {}, "When on, Sostra holds each note-off" },
        { "re-arm", withText (editor, "Re-arm Notes"), Role::button, "Re-arm Notes", {}, { Action::press }, "Release Sostra's held notes so the next loop starts them again." },
        { "the scale corner", corner, Role::unspecified, "Window size", {}, {}, {}, "Drag to scale the window" },
    };

    for (const auto& row : rows)
        expectPresented (row);

    // The description's labels are read as text.
    for (const auto* text : { "MALVEX", "Sostra", "Preset change missed a note?", "Use Re-arm Notes on the next loop." })
    {
        auto* label = findIn<juce::Label> (content, [&] (juce::Label& l) { return l.getText() == text; });
        ASSERT_NE (label, nullptr) << text;
        ASSERT_NE (label->getAccessibilityHandler(), nullptr) << text;
        EXPECT_STREQ (roleName (label->getAccessibilityHandler()->getRole()), roleName (Role::label)) << text;
    }

    // The switch's toggle action is the parameter's, as a click is.
    auto* switchHandler = withText (editor, "Enabled")->getAccessibilityHandler();
    ASSERT_TRUE (switchHandler->getActions().invoke (Action::toggle));
    pumpMessages (20);
    EXPECT_EQ (e->processor.getValueTreeState().getParameter ("enabled")->getValue(), 0.0f);
    EXPECT_FALSE (switchHandler->getCurrentState().isChecked());
}

TEST_F (EditorAccessibilityOnScreen, AnUpdateSaysWhatItIsAndWhereItLeads)
{
    auto server = serveNewerRelease();
    ASSERT_TRUE (server->isRunning()) << server->getError();
    ASSERT_TRUE (openOnScreen (false));
    waitForUpdateCheck (e->processor);
    ASSERT_TRUE (e->updateLink().isVisible());

    auto& help = e->dialog<SostraHelpDialog>();
    withText (*e->editor, "?")->getAccessibilityHandler()->getActions().invoke (Action::press);
    pumpMessages (30);
    ASSERT_TRUE (help.isVisible());

    const Expected rows[] {
        { "the notice", &e->updateLink(), Role::hyperlink, "Update available - download Sostra", {}, { Action::press } },
        { "help and privacy", &help, Role::dialogWindow, "Help & Privacy", {}, { Action::focus }, {}, "Update available: v1.2.0. " },
        { "its download link", withText (help, "Download update"), Role::hyperlink, "Download update", {}, { Action::press } },
    };

    for (const auto& row : rows)
        expectPresented (row);

    // Both lead to the release, pressed as a reader presses them.
    withText (help, "Download update")->getAccessibilityHandler()->getActions().invoke (Action::press);
    pumpMessages (30);
    EXPECT_EQ (e->browser.opened, juce::StringArray ("https://malvex.example/sostra/download"));
}

TEST_F (EditorAccessibilityOnScreen, EachDialogIsADialogWhoseControlsSayWhatTheyAre)
{
    ASSERT_TRUE (openOnScreen (true));
    auto& welcome = e->dialog<malvex::WelcomeDialog>();
    ASSERT_TRUE (welcome.isVisible());

    const Expected welcomeRows[] {
        { "the welcome", &welcome, Role::dialogWindow, "Welcome to Sostra", {}, { Action::focus }, {}, "Sostra holds matching MIDI notes" },
        { "its consent box", withText (welcome, "Help improve Sostra"), Role::toggleButton, "Help improve Sostra", true, { Action::press, Action::toggle }, malvex::TelemetryClient::getConsentText() },
        { "its terms", withText (welcome, "Terms & Privacy"), Role::hyperlink, "Terms & Privacy", {}, { Action::press } },
        { "continue", withText (welcome, "Continue"), Role::button, "Continue", {}, { Action::press } },
    };

    for (const auto& row : welcomeRows)
        expectPresented (row);

    withText (welcome, "Continue")->getAccessibilityHandler()->getActions().invoke (Action::press);
    pumpMessages (30);
    ASSERT_FALSE (welcome.isVisible());

    auto& help = e->dialog<SostraHelpDialog>();
    withText (*e->editor, "?")->getAccessibilityHandler()->getActions().invoke (Action::press);
    pumpMessages (30);
    ASSERT_TRUE (help.isVisible()) << "the help button's press action opens nothing";

    const Expected helpRows[] {
        { "help and privacy", &help, Role::dialogWindow, "Help & Privacy", {}, { Action::focus }, {}, "Privacy. " },
        { "its close button", withText (help, "Close"), Role::button, "Close help and privacy", {}, { Action::press } },
        // On: Continue above gave consent.
        { "its consent switch", withText (help, "Help improve Sostra"), Role::toggleButton, "Help improve Sostra", true, { Action::press, Action::toggle }, malvex::TelemetryClient::getConsentText() },
        { "its terms", withText (help, "Terms & Privacy"), Role::hyperlink, "Terms & Privacy", {}, { Action::press } },
        { "its notices", withText (help, "View notices"), Role::hyperlink, "View notices", {}, { Action::press } },
    };

    for (const auto& row : helpRows)
        expectPresented (row);

    EXPECT_TRUE (help.getAccessibilityHandler()->getDescription().contains (juce::String ("Version ") + SOSTRA_VERSION_TEXT));
    withText (help, "Close")->getAccessibilityHandler()->getActions().invoke (Action::press);
    pumpMessages (30);
    ASSERT_FALSE (help.isVisible());

    auto& support = e->dialog<malvex::SupportDialog>();
    named (*e->editor, "Email")->getAccessibilityHandler()->getActions().invoke (Action::press);
    pumpMessages (30);
    ASSERT_TRUE (support.isVisible());

    auto* email = findIn<juce::TextEditor> (support, [] (juce::TextEditor& t) { return t.getName() == "Reply email"; });
    auto* description = findIn<juce::TextEditor> (support, [] (juce::TextEditor& t) { return t.getName() == "Problem description"; });
    const Expected supportRows[] {
        { "the contact form", &support, Role::dialogWindow, "Contact support", {}, { Action::focus }, {}, "Product, version, operating system" },
        { "its reply address", email, Role::editableText, "Reply email" },
        { "its description", description, Role::editableText, "What happened?", {}, {}, {}, "Describe what happened" },
        { "its attachment box", withText (support, "Include current plugin state as project JSON"), Role::toggleButton, "Include current plugin state as project JSON", false, { Action::press, Action::toggle } },
        { "cancel", withText (support, "Cancel"), Role::button, "Cancel", {}, { Action::press } },
        { "send", withText (support, "Send to MALVEX"), Role::button, "Send to MALVEX", {}, { Action::press } },
    };

    for (const auto& row : supportRows)
        expectPresented (row);

    // A text field's value is its content.
    email->setText ("you@example.com");
    ASSERT_NE (email->getAccessibilityHandler()->getTextInterface(), nullptr);
    EXPECT_EQ (email->getAccessibilityHandler()->getTextInterface()->getAllText(), "you@example.com");
}

TEST_F (EditorAccessibilityOnScreen, TheKeyboardOpensEachDialogAndComesBackToWhatOpenedIt)
{
    ASSERT_TRUE (openOnScreen (false));
    const juce::KeyPress returnKey { juce::KeyPress::returnKey, {}, '\r' };
    const juce::KeyPress escape { juce::KeyPress::escapeKey };
    const juce::KeyPress tab { juce::KeyPress::tabKey, {}, '\t' };

    auto* helpButton = withText (*e->editor, "?");
    auto& help = e->dialog<SostraHelpDialog>();
    helpButton->grabKeyboardFocus();
    press (returnKey);
    ASSERT_TRUE (help.isVisible());
    press (escape);
    EXPECT_FALSE (help.isVisible()) << "Escape left the help open";
    EXPECT_TRUE (helpButton->hasKeyboardFocus (false)) << "the focus did not come back to \"?\"";

    auto* envelope = named (*e->editor, "Email");
    auto& support = e->dialog<malvex::SupportDialog>();
    envelope->grabKeyboardFocus();
    press (returnKey);
    ASSERT_TRUE (support.isVisible());
    // Escape in a field belongs to the field; from the buttons it closes the form.
    withText (support, "Cancel")->grabKeyboardFocus();
    press (escape);
    EXPECT_FALSE (support.isVisible());
    EXPECT_TRUE (envelope->hasKeyboardFocus (false)) << "the focus did not come back to the envelope";

    // Tab goes through the editor's controls from the top left to the bottom right.
    juce::StringArray order;
    named (*e->editor, "Website")->grabKeyboardFocus();

    for (int i = 0; i < 8; ++i)
    {
        if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
            order.add (focused->getTitle().isNotEmpty() ? focused->getTitle() : focused->getName());

        press (tab);
    }

    EXPECT_EQ (order.joinIntoString (", ").upToFirstOccurrenceOf (", Open Malvex website", true, false),
               "Open Malvex website, Join Malvex on Discord, Contact MALVEX support, Open Sostra user guide, Help and privacy, "
               "Enabled, Re-arm Notes, Open Malvex website");
}

TEST_F (EditorAccessibilityOnScreen, ConsentAndASupportRequestNeedNoMouse)
{
    auto services = LoopbackServer::forProductServices();
    services->route ("/api/plugin-support", { 200, R"({"ok": true, "requestId": "R-9"})" });
    recordConsent (true);
    ASSERT_TRUE (openOnScreen (false));

    const juce::KeyPress tab { juce::KeyPress::tabKey, {}, '\t' };
    const juce::KeyPress space { juce::KeyPress::spaceKey, {}, ' ' };
    const juce::KeyPress returnKey { juce::KeyPress::returnKey, {}, '\r' };
    const juce::KeyPress escape { juce::KeyPress::escapeKey };
    // What a screen reader would name the focused control.
    const auto focusedTitle = [] {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        auto* handler = focused != nullptr ? focused->getAccessibilityHandler() : nullptr;
        return handler == nullptr ? juce::String ("nothing") : handler->getTitle();
    };
    const auto tabTo = [&] (const juce::String& title) {
        for (int i = 0; i < 12 && focusedTitle() != title; ++i)
            press (tab);

        return focusedTitle() == title;
    };

    // Help: reached by Tab, opened with Return; consent switched off with Space; closed with Escape.
    ASSERT_TRUE (tabTo ("Help and privacy")) << focusedTitle();
    press (returnKey);
    auto& help = e->dialog<SostraHelpDialog>();
    ASSERT_TRUE (help.isVisible());
    auto* consent = withText (help, "Help improve Sostra");
    ASSERT_TRUE (tabTo ("Help improve Sostra")) << focusedTitle();
    press (space);
    EXPECT_FALSE (consent->getToggleState());
    EXPECT_FALSE (e->processor.getTelemetryClient().hasConsent()) << "the switch did not reach the record";
    press (escape);
    ASSERT_FALSE (help.isVisible());

    // Support: the envelope by Tab and Return, the form typed in, sent with Return on its button.
    ASSERT_TRUE (tabTo ("Contact MALVEX support")) << focusedTitle();
    press (returnKey);
    auto& support = e->dialog<malvex::SupportDialog>();
    ASSERT_TRUE (support.isVisible());
    ASSERT_EQ (focusedTitle(), "Reply email");

    for (auto c : juce::String ("me@example.com"))
        press (juce::KeyPress (c, {}, c));

    press (tab);
    ASSERT_EQ (focusedTitle(), "What happened?");

    for (auto c : juce::String ("No sound after the loop."))
        press (juce::KeyPress (c, {}, c));

    ASSERT_TRUE (tabTo ("Send to MALVEX")) << focusedTitle();
    press (returnKey);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return support.getStatusMessage().contains ("R-9"); }, 10000)) << support.getStatusMessage();
    EXPECT_TRUE (e->announcer.said.contains (support.getStatusMessage())) << "the answer was not announced";

    bool sent = false;

    for (const auto& request : services->received())
        sent = sent || (request.path == "/api/plugin-support" && request.body.contains ("me@example.com") && request.body.contains ("No sound after the loop."));

    EXPECT_TRUE (sent) << "what was typed did not reach the service";

    // The sent form closes with Escape from its "Close" button, and the keyboard is back on the envelope.
    ASSERT_TRUE (tabTo ("Close")) << focusedTitle();
    press (escape);
    EXPECT_FALSE (support.isVisible());
    EXPECT_EQ (focusedTitle(), "Contact MALVEX support");
}

//==============================================================================
TEST (EditorKeyboardScale, StepsByQuartersWithinTheEditorsRange)
{
    const struct
    {
        float from;
        int direction;
        float to;
    } cases[] {
        { 1.0f, 1, 1.25f },
        { 1.0f, -1, 0.75f },
        { 2.0f, 1, 2.0f },
        { 0.5f, -1, 0.5f },
        // A scale left between steps by a drag goes to the nearer step in that direction.
        { 1.1f, 1, 1.25f },
        { 1.1f, -1, 1.0f },
        { 1.74f, 1, 1.75f },
        { 0.51f, -1, 0.5f },
    };

    for (const auto& c : cases)
        EXPECT_EQ (TavreloEditor::nextScaleStep (c.from, c.direction), c.to) << c.from << " by " << c.direction;
}

TEST (EditorKeyboardScale, CtrlPlusMinusAndZeroScaleTheWindowAndAreRemembered)
{
    productSettings().setValue ("telemetry", "welcome_version", SOSTRA_WELCOME_VERSION);
    productSettings().setValue ("ui", "scale", 1.0);
    EditorOnProcessor e;
    const auto command = juce::ModifierKeys::commandModifier;

    const struct
    {
        juce::KeyPress key;
        int width;
    } steps[] {
        { juce::KeyPress ('=', command, '='), 575 },
        { juce::KeyPress ('+', command | juce::ModifierKeys::shiftModifier, '+'), 690 },
        { juce::KeyPress (juce::KeyPress::numberPadSubtract, command, '-'), 575 },
        { juce::KeyPress ('-', command, '-'), 460 },
        { juce::KeyPress ('-', command, '-'), 345 },
        { juce::KeyPress ('-', command, '-'), 230 },
        { juce::KeyPress ('-', command, '-'), 230 },
        { juce::KeyPress ('0', command, '0'), 460 },
    };

    for (const auto& step : steps)
    {
        EXPECT_TRUE (e.editor->keyPressed (step.key)) << step.key.getTextDescription();
        EXPECT_EQ (e.editor->getWidth(), step.width) << step.key.getTextDescription();
        EXPECT_EQ (e.editor->getHeight(), step.width * 330 / 460);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return juce::exactlyEqual (productSettings().getNumber ("ui", "scale", 0.0), step.width / 460.0); }, 5000))
            << "not remembered";
    }

    // Without Ctrl the keys are not the editor's.
    EXPECT_FALSE (e.editor->keyPressed (juce::KeyPress ('+', {}, '+')));
    EXPECT_EQ (e.editor->getWidth(), 460);
}
