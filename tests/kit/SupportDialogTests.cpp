// The contact form as a user meets it: typed into, clicked, sent to a real server on 127.0.0.1
// with the message loop pumped, and rendered to see what it shows.
//
// The SupportDialogOnScreen tests need the keyboard focus, which JUCE only hands out to a window
// on a display: they skip without one (tests/support/virtual-display.sh --window-manager runs
// them on a private display with a window manager).

#include "SupportDialog.h"
#include "devsupport/Clicks.h"
#include "support/DesignColours.h"
#include "devsupport/LoopbackServer.h"
#include "support/RecordingAnnouncer.h"
#include "devsupport/MessagePump.h"
#include "support/OnScreen.h"

#include "support/ComponentProbes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using malvex::SupportDialog;

namespace
{
using Route = LoopbackServer::Route;

const juce::Colour footerBand { 0xc724273a };

const char* const supportPath = "/api/plugin-support";
const char* const emailError = "Enter a valid reply email.";
const char* const descriptionError = "Describe the issue in at least 10 characters.";
const char* const projectError = "The current project could not be captured.";
const char* const sendingText = "Sending securely...";

const char* const validEmail = "someone@example.com";
const char* const validDescription = "The held notes cut off at the loop end.";

// Where the status line is drawn at the editor's 460 x 330 content size.
const juce::Rectangle<int> statusArea { 24, 246, 412, 18 };

::testing::AssertionResult pixelNear (const juce::Image& image, int x, int y, juce::Colour expected, int tolerance = 3)
{
    return colourNear (image.getPixelAt (x, y), expected, tolerance) << " at (" << x << ", " << y << ")";
}

float distance (juce::Colour a, juce::Colour b)
{
    const auto dr = (float) a.getRed() - (float) b.getRed();
    const auto dg = (float) a.getGreen() - (float) b.getGreen();
    const auto db = (float) a.getBlue() - (float) b.getBlue();
    return std::sqrt (dr * dr + dg * dg + db * db);
}

/** The pixel of `area` that differs most from `background`: where text drawn there is densest. */
juce::Colour densestInk (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    auto densest = background;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (distance (image.getPixelAt (x, y), background) > distance (densest, background))
                densest = image.getPixelAt (x, y);

    return densest;
}

/** Text in `area` is drawn in `ink` over an opaque `background`: its densest pixel lies on the
    blend from the background to the ink, most of the way along. This holds whatever the font.
*/
::testing::AssertionResult inkedIn (const juce::Image& image, juce::Rectangle<int> area,
                                    juce::Colour background, juce::Colour ink)
{
    const auto p = densestInk (image, area, background);
    const float d[] { (float) p.getRed() - background.getRed(), (float) p.getGreen() - background.getGreen(),
                      (float) p.getBlue() - background.getBlue() };
    const float e[] { (float) ink.getRed() - background.getRed(), (float) ink.getGreen() - background.getGreen(),
                      (float) ink.getBlue() - background.getBlue() };

    const auto coverage = (d[0] * e[0] + d[1] * e[1] + d[2] * e[2]) / (e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    float offLine = 0.0f;

    for (int i = 0; i < 3; ++i)
        offLine += (d[i] - coverage * e[i]) * (d[i] - coverage * e[i]);

    if (coverage < 0.6f || coverage > 1.05f || std::sqrt (offLine) > 16.0f)
        return ::testing::AssertionFailure() << "densest pixel 0x" << p.toString() << " is not ink 0x" << ink.toString()
                                             << " over 0x" << background.toString();

    return ::testing::AssertionSuccess();
}

::testing::AssertionResult blankIn (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    const auto p = densestInk (image, area, background);

    if (distance (p, background) > 4.0f)
        return ::testing::AssertionFailure() << "something is drawn: 0x" << p.toString();

    return ::testing::AssertionSuccess();
}

/** What a snapshot provider was asked for, and what it answered. */
struct Provider
{
    enum Kind
    {
        none,
        answers
    };

    Kind kind = none;
    juce::String text;
};
} // namespace

//==============================================================================
class SupportDialogTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (server.isRunning()) << server.getError(); }

    /** A dialog configured as the editor configures it, posting to `endpoint` (a path on the test
        server or a full address), at the editor's content size, opened with `replyEmail`.
    */
    bool openDialog (const juce::String& endpoint = supportPath, const juce::String& replyEmail = {},
                     juce::Component* parent = nullptr)
    {
        SupportDialog::Config config;
        config.productSlug = "sostra";
        config.productName = "Sostra";
        config.productVersion = "1.0.0";
        config.pluginFormat = "vst3";
        config.includeProjectLabel = "Include current plugin state as project JSON";
        config.endpointUrl = endpoint.startsWith ("http") ? endpoint : server.url (endpoint);

        dialog = std::make_unique<SupportDialog> (config, announcer);
        dialog->onClose = [this] {
            ++closeCalls;
            hiddenWhenClosed = ! dialog->isVisible();
        };

        if (parent != nullptr)
            parent->addChildComponent (*dialog);

        dialog->setBounds (0, 0, 460, 330);

        // The children, in the order the form lists them.
        email = dynamic_cast<juce::TextEditor*> (dialog->getChildComponent (0));
        description = dynamic_cast<juce::TextEditor*> (dialog->getChildComponent (1));
        project = dynamic_cast<juce::ToggleButton*> (dialog->getChildComponent (2));
        cancel = dynamic_cast<juce::TextButton*> (dialog->getChildComponent (3));
        send = dynamic_cast<juce::TextButton*> (dialog->getChildComponent (4));

        if (email == nullptr || description == nullptr || project == nullptr || cancel == nullptr || send == nullptr)
            return false;

        EXPECT_FALSE (dialog->isVisible()) << "a new dialog starts hidden";
        dialog->open (replyEmail);
        return true;
    }

    void provide (const Provider& provider)
    {
        if (provider.kind == Provider::none)
            return;

        dialog->projectSnapshotProvider = [this, text = provider.text] {
            ++providerCalls;
            return text;
        };
    }

    static void type (juce::TextEditor& editor, const juce::String& text)
    {
        editor.moveCaretToEnd();
        editor.insertTextAtCaret (text);
    }

    void fill (const juce::String& replyEmail, const juce::String& problem)
    {
        type (*email, replyEmail);
        type (*description, problem);
    }

    /** What the user sees once a clicked button has stopped flashing as pressed (the flash ends
        100 ms after it has been painted).
    */
    juce::Image look()
    {
        snapshotOf (*dialog);
        pumpMessages (150);
        return snapshotOf (*dialog);
    }

    /** Waits until the status line shows the outcome of a request. */
    bool waitForAnswer()
    {
        return pumpMessagesUntil ([this] { return dialog->getStatusMessage() != sendingText; }, 8000);
    }

    /** Which controls can be used, and what the buttons read. */
    juce::String controls() const
    {
        const auto state = [] (const juce::Component& c) { return c.isEnabled() ? "on" : "off"; };
        return juce::String ("email ") + state (*email) + ", description " + state (*description) + ", project "
               + state (*project) + ", " + cancel->getButtonText() + " " + state (*cancel) + ", "
               + send->getButtonText() + " " + state (*send);
    }

    juce::var lastBody() const
    {
        const auto requests = server.received();
        return requests.empty() ? juce::var() : juce::JSON::parse (requests.back().body);
    }

    LoopbackServer server;
    RecordingAnnouncer announcer;
    std::unique_ptr<SupportDialog> dialog;
    juce::TextEditor* email = nullptr;
    juce::TextEditor* description = nullptr;
    juce::ToggleButton* project = nullptr;
    juce::TextButton* cancel = nullptr;
    juce::TextButton* send = nullptr;
    int closeCalls = 0;
    bool hiddenWhenClosed = false;
    int providerCalls = 0;
};

const juce::String editingControls = "email on, description on, project on, Cancel on, Send to MALVEX on";
const juce::String sendingControls = "email off, description off, project off, Cancel on, Send to MALVEX off";
const juce::String sentControls = "email off, description off, project off, Close on, Sent off";

//==============================================================================
TEST (SupportDialogLayout, PanelAndControlsAreCentredAndClamped)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> email, description, project, cancel, send;
    };

    const Case cases[] {
        // The editor's content area: the panel fills it but for a margin of 8.
        { 460, 330, { 24, 71, 412, 25 }, { 24, 116, 412, 68 }, { 24, 189, 412, 22 }, { 236, 286, 76, 30 }, { 320, 286, 116, 30 } },
        // Larger: a 520 x 314 panel at (140, 143).
        { 800, 600, { 156, 206, 488, 25 }, { 156, 251, 488, 68 }, { 156, 324, 488, 22 }, { 444, 421, 76, 30 }, { 528, 421, 116, 30 } },
        // Odd sizes: the halves are truncated, not rounded.
        { 801, 601, { 156, 206, 488, 25 }, { 156, 251, 488, 68 }, { 156, 324, 488, 22 }, { 444, 421, 76, 30 }, { 528, 421, 116, 30 } },
        // Short: the description gets what is left and the check box nothing.
        { 300, 200, { 24, 71, 252, 25 }, { 24, 116, 252, 26 }, { 24, 142, 252, 0 }, { 76, 156, 76, 30 }, { 160, 156, 116, 30 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        SupportDialog dialog ({});
        dialog.setBounds (0, 0, c.width, c.height);

        EXPECT_EQ (dialog.getChildComponent (0)->getBounds(), c.email);
        EXPECT_EQ (dialog.getChildComponent (1)->getBounds(), c.description);
        EXPECT_EQ (dialog.getChildComponent (2)->getBounds(), c.project);
        EXPECT_EQ (dialog.getChildComponent (3)->getBounds(), c.cancel);
        EXPECT_EQ (dialog.getChildComponent (4)->getBounds(), c.send);
    }

    // Smaller than the margins: nothing has any area, and painting copes.
    SupportDialog tiny ({});
    tiny.setBounds (0, 0, 10, 10);

    for (auto* child : tiny.getChildren())
        EXPECT_TRUE (child->getBounds().isEmpty());

    EXPECT_EQ (snapshotOf (tiny).getWidth(), 10);
}

TEST (SupportDialogButtons, HoverAndPressBlendTowardTheHoverColourAndThePrimaryMarkKeepsTheGreyOutline)
{
    // The send button's own set-up: teal, and marked primary, a mark this dialog does not draw.
    SupportDialog::DialogButtonLookAndFeel look;
    juce::TextButton button;
    button.setLookAndFeel (&look);
    button.setColour (juce::TextButton::buttonColourId, design::accent);
    button.getProperties().set ("isPrimary", true);
    button.setSize (88, 28);

    const auto hovered = design::accent.interpolatedWith (design::hoverFill, 0.72f);

    const ButtonStateLook cases[] = {
        { "at rest", juce::Button::buttonNormal, true, design::accent, 0x6b5b6078 },
        { "hovered", juce::Button::buttonOver, true, hovered, 0xb25b6078 },
        { "pressed and hovered", juce::Button::buttonDown, true, hovered.interpolatedWith (design::hoverFill, 0.9f), 0xb25b6078 },
        { "disabled", juce::Button::buttonNormal, false, design::accent.withMultipliedAlpha (0.45f), 0x6b5b6078 },
    };

    // The teal face is far enough from the hover colour that an opaque fill tells 0.72 from 0.7.
    ASSERT_FALSE (colourNear (hovered, design::accent.interpolatedWith (design::hoverFill, 0.7f), 1));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        button.setEnabled (c.enabled);
        button.setState (c.state);

        const auto image = snapshotOf (button);
        // The outline covers the top and left rows wholly, over half of the face.
        const auto edge = juce::Colour().overlaidWith (c.fill.withMultipliedAlpha (0.5f)).overlaidWith (juce::Colour (c.outline));

        EXPECT_TRUE (colourNear (image.getPixelAt (8, 3), c.fill, c.enabled ? 0 : 2));
        EXPECT_TRUE (colourNear (image.getPixelAt (44, 0), edge, 3));
        EXPECT_TRUE (colourNear (image.getPixelAt (0, 14), edge, 3));
    }

    button.setLookAndFeel (nullptr);
}

TEST_F (SupportDialogTest, PaintsBackdropPanelBandsAndBorder)
{
    ASSERT_TRUE (openDialog());
    const auto image = look();

    EXPECT_TRUE (pixelNear (image, 2, 2, design::backdrop));
    EXPECT_TRUE (pixelNear (image, 12, 150, design::windowFill));                            // panel margin beside the inputs
    EXPECT_TRUE (pixelNear (image, 400, 14, design::panelFill));                             // header band, right of the title
    EXPECT_TRUE (pixelNear (image, 100, 300, design::windowFill.overlaidWith (footerBand))); // footer band, left of the buttons
    EXPECT_TRUE (pixelNear (image, 8, 150, design::outline));                                // the 2-unit border's outer pixel
    EXPECT_TRUE (blankIn (image, statusArea, design::windowFill)) << "no status before a send";
}

//==============================================================================
TEST_F (SupportDialogTest, ValidationReportsTheFirstProblemAndSendsNothing)
{
    struct Case
    {
        const char* name;
        juce::String replyEmail, problem;
        bool tick;
        Provider provider;
        const char* status;
    };

    const juce::String nine = "ninechars";

    const Case cases[] {
        { "empty form", "", "", true, {}, emailError },
        { "only spaces", "   ", validDescription, false, {}, emailError },
        { "at sign first", "@example.com", validDescription, false, {}, emailError },
        { "no full stop after the at sign", "someone@example", validDescription, false, {}, emailError },
        { "full stop only before the at sign", "first.last@example", validDescription, false, {}, emailError },
        { "full stop right after the at sign", "someone@.com", validDescription, false, {}, emailError },
        { "ends with a full stop", "someone@example.com.", validDescription, false, {}, emailError },
        // Addresses that pass: the description is checked next.
        { "nine letters padded", validEmail, "   " + nine + "  ", true, {}, descriptionError },
        { "nine letters over several lines", validEmail, "\n\n" + nine + "\n\n", false, {}, descriptionError },
        { "nine accented letters", validEmail, juce::String::fromUTF8 ("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"), false, {}, descriptionError },
        { "several at signs", "a@b@c.d", nine, false, {}, descriptionError },
        { "spaces inside", "some one@exa mple.com", nine, false, {}, descriptionError },
        { "non-ASCII address", juce::String::fromUTF8 ("j\xc3\xbcrgen@b\xc3\xbc"
                                                       "cher.de"),
          nine,
          false,
          {},
          descriptionError },
        { "padded address", "  " + juce::String (validEmail) + "  ", nine, false, {}, descriptionError },
        // A valid form asking for the project that cannot be had.
        { "no provider", validEmail, validDescription, true, {}, projectError },
        { "empty snapshot", validEmail, validDescription, true, { Provider::answers, "" }, projectError },
        { "blank snapshot", validEmail, validDescription, true, { Provider::answers, " \n\t " }, projectError },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (openDialog());
        provide (c.provider);
        fill (c.replyEmail, c.problem);

        if (c.tick)
            click (*project);

        click (*send);

        EXPECT_EQ (dialog->getStatusMessage(), c.status);
        EXPECT_TRUE (dialog->isStatusError());
        EXPECT_TRUE (inkedIn (look(), statusArea, design::windowFill, design::errorText));
        EXPECT_EQ (controls(), editingControls);
        EXPECT_TRUE (dialog->isVisible());
    }

    pumpMessages (200);
    EXPECT_TRUE (server.received().empty());
}

TEST_F (SupportDialogTest, SendsWhatTheUserTyped)
{
    struct Case
    {
        const char* name;
        juce::String typedEmail, typedProblem;
        bool tick;
        Provider provider;
        juce::String sentEmail, sentMessage;
        juce::var sentProject; // void: no "project_json" member
        int providerCalls;
    };

    const Provider json { Provider::answers, "  {\n  \"savedAt\": \"2024-05-01T10:00:00.000+02:00\"\n}\n" };
    const auto accented = juce::String::fromUTF8 ("j\xc3\xbcrgen@b\xc3\xbc"
                                                  "cher.de");
    const auto tenJapanese = juce::String::fromUTF8 ("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86"
                                                     "\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88\xe3\x81\xa7\xe3\x81\x99");

    const Case cases[] {
        { "padded, box unticked", "  someone@example.com \t", "\t The notes cut off.  ", false, json, validEmail, "The notes cut off.", {}, 0 },
        { "ten letters exactly", validEmail, " abcdefghij ", false, {}, validEmail, "abcdefghij", {}, 0 },
        { "several at signs and spaces", "some one@c@d.example", validDescription, false, {}, "some one@c@d.example", validDescription, {}, 0 },
        { "non-ASCII, ten code points", accented, tenJapanese, false, {}, accented, tenJapanese, {}, 0 },
        // The reply input is one line: pasted line breaks become spaces. The description keeps them.
        { "multi-line paste", "someone@example.com\r\nsecond", "First line\r\nSecond line\n\n", false, {}, "someone@example.com  second", "First line\nSecond line", {}, 0 },
        { "with the project", validEmail, validDescription, true, json,
          validEmail, validDescription, "{\n  \"savedAt\": \"2024-05-01T10:00:00.000+02:00\"\n}", 1 },
    };

    server.route (supportPath, Route (200, "{\"ok\": true}"));
    size_t expectedRequests = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        providerCalls = 0;
        ASSERT_TRUE (openDialog());
        provide (c.provider);
        fill (c.typedEmail, c.typedProblem);

        if (c.tick)
            click (*project);

        click (*send);
        ASSERT_TRUE (waitForAnswer());
        EXPECT_EQ (dialog->getStatusMessage(), "Message sent.");
        ASSERT_EQ (server.received().size(), ++expectedRequests);

        const auto body = lastBody();
        EXPECT_EQ (body["reply_email"].toString(), c.sentEmail);
        EXPECT_EQ (body["message"].toString(), c.sentMessage);
        EXPECT_EQ (body["product"].toString(), "sostra");
        EXPECT_EQ (body["product_name"].toString(), "Sostra");
        EXPECT_EQ (body["version"].toString(), "1.0.0");
        // The words the support service knows, whatever the build configuration says.
        EXPECT_EQ (body["platform"].toString(), juce::File::getSeparatorChar() == '\\' ? "windows" : "linux");
        EXPECT_EQ (body["format"].toString(), "vst3");

        auto* object = body.getDynamicObject();
        ASSERT_NE (object, nullptr);
        EXPECT_EQ (object->hasProperty ("project_json"), ! c.sentProject.isVoid());

        if (! c.sentProject.isVoid())
            EXPECT_EQ (body["project_json"].toString(), c.sentProject.toString());

        EXPECT_EQ (providerCalls, c.providerCalls);
    }
}

TEST_F (SupportDialogTest, InputsRefuseTextBeyondTheirLimits)
{
    ASSERT_TRUE (openDialog());

    struct Case
    {
        const char* name;
        juce::TextEditor* input;
        int limit;
    };

    // Words rather than one endless one: the description wraps them as a user's text would.
    const auto accentedWords = juce::String::repeatedString (juce::String::fromUTF8 ("gr\xc3\xbc\xc3\x9f "), 1000);
    const auto plainWords = juce::String::repeatedString ("note ", 1000);

    for (const auto& c : { Case { "reply", email, 254 }, Case { "description", description, 4000 } })
    {
        SCOPED_TRACE (c.name);

        // A paste longer than the limit is cut to it, counted in characters, not bytes.
        type (*c.input, accentedWords + accentedWords);
        EXPECT_EQ (c.input->getText(), accentedWords.substring (0, c.limit));

        // Typed one by one: the last allowed character goes in, the next does not.
        c.input->clear();
        const auto filler = plainWords.substring (0, c.limit - 1);
        type (*c.input, filler);
        type (*c.input, "b");
        type (*c.input, "c");
        EXPECT_EQ (c.input->getText(), filler + "b");
    }

    // A full-length description goes out whole.
    server.route (supportPath, Route (200, "{\"ok\": true}"));
    email->setText (validEmail);
    click (*send);
    ASSERT_TRUE (waitForAnswer());
    EXPECT_EQ (lastBody()["message"].toString().length(), 4000);
}

//==============================================================================
TEST_F (SupportDialogTest, ShowsTheOutcomeOfTheRequest)
{
    struct Case
    {
        const char* name;
        Route route;
        bool reachable;
        const char* status;
        bool isError;
        const juce::String& controlsAfter;
    };

    const Case cases[] {
        { "accepted with a reference", Route (200, "{\"ok\": true, \"requestId\": \"  SR-1042 \"}"), true,
          "Message sent. Reference: SR-1042", false, sentControls },
        { "accepted without a reference", Route (200, "{\"ok\": true}"), true, "Message sent.", false, sentControls },
        { "refused with a reason", Route (200, "{\"ok\": false, \"message\": \"Please give a valid address.\"}"), true,
          "Please give a valid address.", true, editingControls },
        { "HTML page", Route (200, "<html><body>Welcome</body></html>"), true,
          "The support request could not be sent.", true, editingControls },
        { "too many requests", Route (429, "{}"), true,
          "Too many support requests. Please wait a minute and try again.", true, editingControls },
        { "service unavailable", Route (503, ""), true,
          "MALVEX support is temporarily unavailable. Please try again.", true, editingControls },
        { "no server", {}, false, "Could not reach MALVEX support. Check your connection and try again.", true, editingControls },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = "/outcome/" + juce::String (c.name).replaceCharacter (' ', '-');
        server.route (path, c.route);

        ASSERT_TRUE (openDialog (c.reachable ? server.url (path) : LoopbackServer::unusedAddress (path)));
        fill (validEmail, validDescription);
        click (*send);
        ASSERT_TRUE (waitForAnswer());

        EXPECT_EQ (dialog->getStatusMessage(), c.status);
        EXPECT_EQ (dialog->isStatusError(), c.isError);
        EXPECT_TRUE (inkedIn (look(), statusArea, design::windowFill, c.isError ? design::errorText : design::accent));
        EXPECT_EQ (controls(), c.controlsAfter);
    }
}

TEST_F (SupportDialogTest, SendingLocksTheFormAndCancelAbandonsTheRequest)
{
    // A slow answer: it would arrive after the cancel below if the request were not abandoned.
    auto slow = Route (200, "{\"ok\": true, \"requestId\": \"SR-1\"}");
    slow.delayMs = 1500;
    server.route (supportPath, slow);
    ASSERT_TRUE (openDialog());
    fill (validEmail, validDescription);
    click (*send);

    EXPECT_EQ (dialog->getStatusMessage(), sendingText);
    EXPECT_FALSE (dialog->isStatusError());
    EXPECT_TRUE (inkedIn (look(), statusArea, design::windowFill, design::accent));
    EXPECT_EQ (controls(), sendingControls);

    // A second click while sending does nothing.
    ASSERT_EQ (server.waitForRequests (1, 3000).size(), 1u);
    click (*send);
    pumpMessages (300);
    EXPECT_EQ (server.received().size(), 1u);
    EXPECT_EQ (dialog->getStatusMessage(), sendingText);

    // "Cancel" hides the form; the abandoned request never reports back, not even as a failure.
    click (*cancel);
    EXPECT_FALSE (dialog->isVisible());
    EXPECT_EQ (closeCalls, 1);
    EXPECT_TRUE (hiddenWhenClosed);
    pumpMessages (2500);
    EXPECT_EQ (dialog->getStatusMessage(), sendingText);

    // Reopening starts afresh.
    dialog->open (" \tsomeone@example.org  ");
    EXPECT_TRUE (dialog->isVisible());
    EXPECT_EQ (email->getText(), "someone@example.org");
    EXPECT_EQ (description->getText(), "");
    EXPECT_FALSE (project->getToggleState());
    EXPECT_EQ (dialog->getStatusMessage(), "");
    EXPECT_TRUE (blankIn (look(), statusArea, design::windowFill));
    EXPECT_EQ (controls(), editingControls);

    // A click while the abandoned request is still winding down is ignored without a word; once
    // it has ended, sending works.
    server.route (supportPath, Route (200, "{\"ok\": true, \"requestId\": \"SR-2\"}"));
    type (*description, validDescription);

    EXPECT_TRUE (pumpMessagesUntil ([this] {
        if (dialog->getStatusMessage().isEmpty())
            send->triggerClick();

        return dialog->getStatusMessage().isNotEmpty();
    },
                                    3000));
    ASSERT_TRUE (waitForAnswer());
    EXPECT_EQ (dialog->getStatusMessage(), "Message sent. Reference: SR-2");
    EXPECT_EQ (server.received().size(), 2u);
}

TEST_F (SupportDialogTest, EachStatusTheUserWaitsForIsAnnounced)
{
    // A screen reader says each line as it appears: the check that failed, the progress, and
    // the answer, whether sent or refused.
    const struct
    {
        const char* name;
        Route answer;
        juce::String reply;
        juce::StringArray said;
    } cases[] {
        { "a check that fails", Route (200, "{\"ok\": true}"), "not an address", { "Enter a valid reply email." } },
        { "sent", Route (200, "{\"ok\": true, \"requestId\": \"SR-7\"}"), validEmail, { sendingText } },
        { "refused", Route (503), validEmail, { sendingText } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.route (supportPath, c.answer);
        ASSERT_TRUE (openDialog());
        announcer.said.clear();

        fill (c.reply, validDescription);
        send->triggerClick();
        pumpMessages (20);

        if (c.reply == validEmail)
            ASSERT_TRUE (waitForAnswer());

        auto expected = c.said;

        if (c.reply == validEmail)
            expected.add (dialog->getStatusMessage()); // the answer, as the line shows it

        EXPECT_EQ (announcer.said, expected);
        EXPECT_EQ (announcer.said[announcer.said.size() - 1], dialog->getStatusMessage());
    }
}

TEST_F (SupportDialogTest, SentFormStaysLockedUntilReopened)
{
    server.route (supportPath, Route (200, "{\"ok\": true, \"requestId\": \"SR-1042\"}"));
    ASSERT_TRUE (openDialog());
    provide ({ Provider::answers, "{\"enabled\": true}" });
    fill (validEmail, validDescription);
    click (*project);
    click (*send);
    ASSERT_TRUE (waitForAnswer());
    ASSERT_EQ (dialog->getStatusMessage(), "Message sent. Reference: SR-1042");
    EXPECT_EQ (controls(), sentControls);

    // Only "Close" does anything now.
    click (*send);
    click (*project);
    pumpMessages (200);
    EXPECT_EQ (server.received().size(), 1u);
    EXPECT_TRUE (project->getToggleState());
    EXPECT_EQ (dialog->getStatusMessage(), "Message sent. Reference: SR-1042");

    click (*cancel);
    EXPECT_FALSE (dialog->isVisible());
    EXPECT_EQ (closeCalls, 1);

    dialog->open ({});
    EXPECT_EQ (controls(), editingControls);
    EXPECT_EQ (email->getText(), "");
    EXPECT_EQ (description->getText(), "");
    EXPECT_FALSE (project->getToggleState());
    EXPECT_EQ (dialog->getStatusMessage(), "");
}

TEST_F (SupportDialogTest, EscapeReachingTheDialogClosesIt)
{
    ASSERT_TRUE (openDialog());
    fill (validEmail, "line");

    // Keys the dialog has no use for pass on.
    EXPECT_FALSE (dialog->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_FALSE (dialog->keyPressed (juce::KeyPress ('a', {}, 'a')));
    EXPECT_TRUE (dialog->isVisible());

    // The inputs keep Escape and Return for themselves; Return starts a line only in the description.
    EXPECT_TRUE (email->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_TRUE (email->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (description->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (email->getText(), validEmail);
    EXPECT_EQ (description->getText(), "line\n");
    EXPECT_TRUE (dialog->isVisible());
    EXPECT_EQ (closeCalls, 0);

    EXPECT_TRUE (dialog->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (dialog->isVisible());
    EXPECT_EQ (closeCalls, 1);
    EXPECT_TRUE (hiddenWhenClosed);
}

TEST_F (SupportDialogTest, DeletingTheDialogWhileARequestIsOutIsSafe)
{
    struct Case
    {
        const char* name;
        Route route;
        int waitBeforeDeletingMs; // without running the message loop, so an answer can queue up
    };

    const Case cases[] {
        { "server never answers", Route::neverAnswering(), 0 },
        { "answer already queued", Route (200, "{\"ok\": true, \"requestId\": \"SR-9\"}"), 500 },
        { "failure already queued", Route (503, ""), 500 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = "/gone/" + juce::String (c.name).replaceCharacter (' ', '-');
        server.route (path, c.route);
        const auto before = server.received().size();

        ASSERT_TRUE (openDialog (path));
        fill (validEmail, validDescription);
        dialog->projectSnapshotProvider = [] { return juce::String ("{}"); };
        click (*project);
        send->triggerClick();
        ASSERT_TRUE (pumpMessagesUntil ([this] { return dialog->getStatusMessage() == sendingText; }, 1000));
        ASSERT_EQ (server.waitForRequests (before + 1, 3000).size(), before + 1);
        juce::Thread::sleep (c.waitBeforeDeletingMs);

        // The editor goes away with a request out: this must not wait for the server's time-out.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        dialog.reset();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 3000.0);

        // Whatever was on its way finds nobody to tell.
        pumpMessages (300);
    }
}

//==============================================================================
TEST_F (SupportDialogTest, DisabledControlsDrawFaded)
{
    server.route (supportPath, Route (200, "{\"ok\": true}"));
    ASSERT_TRUE (openDialog());
    provide ({ Provider::answers, "{\"enabled\": true}" });
    fill (validEmail, validDescription);
    click (*project);

    const auto underButtons = design::windowFill.overlaidWith (footerBand);

    // The send face at (378, 290), the cancel face at (274, 290), the check box's fill at (38, 204),
    // its tick at (31, 202) and its left border at (26, 200), half over the fill: all away from text.
    struct Probe
    {
        juce::Colour sendFace, cancelFace, boxFill, tick, boxBorder;
    };

    const auto probe = [this] {
        const auto image = look();
        return Probe { image.getPixelAt (378, 290), image.getPixelAt (274, 290),
                       image.getPixelAt (38, 204), image.getPixelAt (31, 202), image.getPixelAt (26, 200) };
    };

    const auto enabled = probe();
    EXPECT_TRUE (colourNear (enabled.sendFace, design::accent, 3));
    EXPECT_TRUE (colourNear (enabled.cancelFace, design::buttonFill, 3));
    EXPECT_TRUE (colourNear (enabled.boxFill, design::buttonFill, 3));
    EXPECT_TRUE (colourNear (enabled.tick, design::text, 4));
    EXPECT_TRUE (colourNear (enabled.boxBorder,
                             design::windowFill.overlaidWith (design::buttonFill.withMultipliedAlpha (0.5f)).overlaidWith (design::outline), 4));

    click (*send);
    ASSERT_TRUE (waitForAnswer());
    ASSERT_EQ (controls(), sentControls);

    // The send face at 45 % of its alpha; the box, its border and its tick at half; "Close" unchanged.
    const auto faded = probe();
    const auto fadedBox = design::windowFill.overlaidWith (design::buttonFill.withMultipliedAlpha (0.5f));
    EXPECT_TRUE (colourNear (faded.sendFace, underButtons.overlaidWith (juce::Colour (0x738bd5ca)), 3));
    EXPECT_TRUE (colourNear (faded.cancelFace, design::buttonFill, 3));
    EXPECT_TRUE (colourNear (faded.boxFill, fadedBox, 3));
    EXPECT_TRUE (colourNear (faded.tick, fadedBox.overlaidWith (design::text.withMultipliedAlpha (0.5f)), 4));
    EXPECT_TRUE (colourNear (faded.boxBorder,
                             design::windowFill.overlaidWith (design::buttonFill.withMultipliedAlpha (0.25f))
                                 .overlaidWith (design::outline.withMultipliedAlpha (0.5f)),
                             4));

    // The button's text: drawn alone, its densest pixel carries the text colour, at 48 % when
    // disabled (0x7a), fully when enabled.
    const auto textInk = [this] {
        juce::Image image (juce::Image::ARGB, send->getWidth(), send->getHeight(), true);
        {
            juce::Graphics g (image);
            send->getLookAndFeel().drawButtonText (g, *send, false, false);
        }

        return strongestPixel (image);
    };

    EXPECT_TRUE (colourNear (textInk(), juce::Colour (0x7a181926), 4));

    dialog->open ({});
    EXPECT_TRUE (colourNear (textInk(), design::windowFill, 4));
}

//==============================================================================
/** The dialog in a window on the display, driven with real key presses and mouse clicks routed
    through the window, where the keyboard focus decides who gets a key.
*/
class SupportDialogOnScreen : public SupportDialogTest
{
protected:
    void SetUp() override
    {
        SupportDialogTest::SetUp();

        if (! windowManagerRuns())
            GTEST_SKIP() << "needs an X display with a window manager for the keyboard focus";

        window.setSize (460, 330);

        if (! bringWindowToFront (window, [this] { return window.getPeer() != nullptr && window.getPeer()->isFocused(); }))
            GTEST_SKIP() << "the test window never received the keyboard focus";
    }

    void TearDown() override
    {
        dialog.reset();
        window.removeFromDesktop();
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    }

    bool openOnScreen (const juce::String& endpoint = supportPath)
    {
        if (! openDialog (endpoint, {}, &window))
            return false;

        return pumpMessagesUntil ([this] { return email->hasKeyboardFocus (false); }, 2000);
    }

    void press (const juce::KeyPress& key)
    {
        window.getPeer()->handleKeyPress (key);
        pumpMessages (30);
    }

    void clickAt (juce::Point<int> position)
    {
        auto* peer = window.getPeer();
        const auto at = position.toFloat();
        const auto now = juce::Time::currentTimeMillis();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys::leftButtonModifier,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, now);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, now + 50);
        pumpMessages (30);
    }

    const juce::KeyPress escape { juce::KeyPress::escapeKey };
    const juce::KeyPress returnKey { juce::KeyPress::returnKey, {}, '\r' };
    const juce::KeyPress tab { juce::KeyPress::tabKey, {}, '\t' };

    // A point of the header band, away from the title.
    const juce::Point<int> onHeader { 400, 28 };

    juce::Component window;
};

TEST_F (SupportDialogOnScreen, EscapeClosesOnlyOnceTheFocusLeavesTheInputs)
{
    ASSERT_TRUE (openOnScreen());

    // Focus in the reply input: Escape and Return are the input's.
    type (*email, validEmail);
    press (escape);
    press (returnKey);
    EXPECT_TRUE (dialog->isVisible());
    EXPECT_EQ (email->getText(), validEmail);

    // In the description Return starts a new line.
    press (tab);
    ASSERT_TRUE (description->hasKeyboardFocus (false));
    press (juce::KeyPress ('x', {}, 'x'));
    press (returnKey);
    press (juce::KeyPress ('y', {}, 'y'));
    EXPECT_EQ (description->getText(), "x\ny");
    press (escape);
    EXPECT_TRUE (dialog->isVisible());
    EXPECT_EQ (closeCalls, 0);

    // A click on the panel gives the dialog the focus; then Escape closes it.
    clickAt (onHeader);
    EXPECT_TRUE (dialog->hasKeyboardFocus (false));
    press (escape);
    EXPECT_FALSE (dialog->isVisible());
    EXPECT_EQ (closeCalls, 1);
    EXPECT_TRUE (hiddenWhenClosed);

    // The check box passes Escape on to the dialog too.
    dialog->open ({});
    ASSERT_TRUE (pumpMessagesUntil ([this] { return email->hasKeyboardFocus (false); }, 2000));
    press (tab);
    press (tab);
    ASSERT_TRUE (project->hasKeyboardFocus (false));
    press (escape);
    EXPECT_FALSE (dialog->isVisible());
    EXPECT_EQ (closeCalls, 2);
}

TEST_F (SupportDialogOnScreen, AFailedCheckPutsTheFocusInTheInputAtFault)
{
    ASSERT_TRUE (openOnScreen());

    clickAt (onHeader);
    ASSERT_TRUE (dialog->hasKeyboardFocus (false));
    click (*send);
    EXPECT_EQ (dialog->getStatusMessage(), emailError);
    EXPECT_TRUE (email->hasKeyboardFocus (false));

    type (*email, validEmail);
    click (*send);
    EXPECT_EQ (dialog->getStatusMessage(), descriptionError);
    EXPECT_TRUE (description->hasKeyboardFocus (false));

    // A missing snapshot leaves the focus where it is.
    type (*description, validDescription);
    click (*project);
    clickAt (onHeader);
    click (*send);
    EXPECT_EQ (dialog->getStatusMessage(), projectError);
    EXPECT_TRUE (dialog->hasKeyboardFocus (false));
}

TEST_F (SupportDialogOnScreen, FocusedControlsShowIt)
{
    ASSERT_TRUE (openOnScreen());

    // The top edge of an input at x 300: its first row and the row below, where a 2-unit outline
    // reaches halfway and a 1-unit one does not.
    const juce::Colour focusedOutline { 0xd68bd5ca }, restingOutline { 0xb85b6078 };
    const auto edgeRow = design::windowFill.overlaidWith (design::panelFill.withMultipliedAlpha (0.5f));

    const auto expectOutline = [&] (const juce::Image& image, int top, bool focused) {
        if (focused)
        {
            EXPECT_TRUE (pixelNear (image, 300, top, edgeRow.overlaidWith (focusedOutline), 4));
            EXPECT_TRUE (pixelNear (image, 300, top + 1, design::panelFill.overlaidWith (focusedOutline.withMultipliedAlpha (0.5f)), 5));
        }
        else
        {
            EXPECT_TRUE (pixelNear (image, 300, top, edgeRow.overlaidWith (restingOutline), 4));
            EXPECT_TRUE (pixelNear (image, 300, top + 1, design::panelFill, 3));
        }
    };

    {
        SCOPED_TRACE ("reply input focused");
        const auto image = look();
        expectOutline (image, 71, true);
        expectOutline (image, 116, false);
    }

    press (tab);

    {
        SCOPED_TRACE ("description focused");
        const auto image = look();
        expectOutline (image, 71, false);
        expectOutline (image, 116, true);
    }

    // "Cancel" (236, 286, 76, 30): a 1-unit teal ring 1.5 inside the border straddles rows 287
    // and 288, half on each; row 290 is plain face.
    const juce::Colour ring { 0xd18bd5ca };
    const auto halfRing = design::buttonFill.overlaidWith (ring.withMultipliedAlpha (0.5f));

    {
        SCOPED_TRACE ("cancel not focused");
        const auto image = look();
        EXPECT_TRUE (pixelNear (image, 274, 287, design::buttonFill));
        EXPECT_TRUE (pixelNear (image, 274, 288, design::buttonFill));
    }

    press (tab);
    press (tab);
    ASSERT_TRUE (cancel->hasKeyboardFocus (false));

    {
        SCOPED_TRACE ("cancel focused");
        const auto image = look();
        EXPECT_TRUE (pixelNear (image, 274, 287, halfRing, 5));
        EXPECT_TRUE (pixelNear (image, 274, 288, halfRing, 5));
        EXPECT_TRUE (pixelNear (image, 274, 290, design::buttonFill));
        expectOutline (image, 116, false);
    }
}
