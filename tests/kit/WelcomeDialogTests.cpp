// The first-run welcome panel driven as a user would: shown when due, the consent box clicked,
// "Continue" clicked, the link followed; what the settings file holds afterwards, where the
// controls sit, and the colours of its shapes, probed away from text.

#include "SettingsStore.h"
#include "TelemetryClient.h"
#include "WelcomeDialog.h"
#include "devsupport/Clicks.h"
#include "support/DesignColours.h"
#include "devsupport/LoopbackServer.h"
#include "devsupport/MessagePump.h"
#include "support/HeadlessWindow.h"
#include "support/RecordingBrowser.h"

#include "support/ComponentProbes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/resource.h>

using malvex::SettingsStore;
using malvex::TelemetryClient;
using malvex::WelcomeDialog;

namespace
{
const juce::String consentVersion ("2026-07-10");
const juce::String welcomeVersion ("2026-07-10");
const juce::String description ("Sostra holds matching MIDI notes across loop restarts.");

// The counter is raised before use, so the first call gives "MALVEX/Test-Welcome-1" and the second
// ends in 2. Within one run no two calls share a path, which keeps an answer recorded by one test
// or case from ending the welcome in another.
juce::String newSettingsPath()
{
    static int counter = 0;
    return "MALVEX/Test-Welcome-" + juce::String (++counter);
}

// Returns a fresh value on each call, so openEditor and the tests can overwrite the product name
// or welcome version for one client without affecting the next. Two clients share a record when
// they are given the same settingsPath.
TelemetryClient::Config clientConfig (const juce::String& settingsPath)
{
    TelemetryClient::Config config;
    config.productSlug = "sostra";
    config.productName = "Sostra";
    config.productVersion = "1.0.0";
    config.endpointUrl = LoopbackServer::unusedAddress ("/api/telemetry/heartbeat");
    config.settingsPath = settingsPath;
    config.pluginFormat = "vst3";
    config.consentVersion = consentVersion;
    config.welcomeVersion = welcomeVersion;
    return config;
}

// Sets no product name: the dialog takes that from the telemetry client, as
// NamesTheProductFromTheTelemetryClient checks.
WelcomeDialog::Config dialogConfig()
{
    WelcomeDialog::Config config;
    config.description = description;
    config.termsUrl = "https://malvex.com/terms";
    return config;
}

// Reads through a SettingsStore of its own instead of asking the client under test, so the tests
// compare what was stored, not what a client remembers. The tests take a result that is not an
// object to mean that no answer is on record.
juce::var telemetrySection (const juce::String& settingsPath)
{
    return SettingsStore (settingsPath).getSection ("telemetry");
}

/** A control of the dialog, found by the text the user sees on it. */
template <typename ButtonType>
ButtonType& findControl (juce::Component& dialog, const juce::String& buttonText)
{
    // Looks at direct children alone and compares the whole text, case included; the first match
    // wins. The cast keeps the button kinds apart, so a link and a text button with equal texts
    // would not be confused. The reference returned points into the dialog and dies with it, so it
    // must be fetched again after openEditor.
    for (auto* child : dialog.getChildren())
        if (auto* button = dynamic_cast<ButtonType*> (child))
            if (button->getButtonText() == buttonText)
                return *button;

    // ADD_FAILURE marks the test failed but lets it run on. The ASSERT macros return without a
    // value, so they can't be used in a function that has to return a reference.
    ADD_FAILURE() << "no control showing \"" << buttonText << "\"";
    static auto* missing = new ButtonType(); // only on failure; kept alive to the end of the run
    return *missing;
}

// The product is the name as shown, after trimming and fallback, because it becomes part of the
// text searched for.
juce::ToggleButton& consentBox (juce::Component& dialog, const juce::String& product = "Sostra")
{
    return findControl<juce::ToggleButton> (dialog, "Help improve " + product);
}

juce::TextButton& continueButton (juce::Component& dialog)
{
    return findControl<juce::TextButton> (dialog, "Continue");
}

juce::HyperlinkButton& termsLink (juce::Component& dialog)
{
    return findControl<juce::HyperlinkButton> (dialog, "Terms & Privacy");
}

/** The top row of the panel in a snapshot of the dialog: in the column, the first row that
    is not backdrop is the half-covered row just above the panel's border.
*/
int panelTopIn (const juce::Image& image, int column)
{
    int y = 0;

    // The height is tested before the pixel is read, so a column that is backdrop all the way down
    // ends the loop at the image's height and gives height + 1. For a panel whose border is on row
    // 15, the half-covered row 14 stops the loop and 15 is returned. The column has to cross the
    // panel, clear of its corners.
    while (y < image.getHeight() && colourNear (image.getPixelAt (column, y), design::backdrop))
        ++y;

    return y + 1;
}

/** While it lives, no file of this process may grow beyond a size: a write past it fails part-way,
    as on a full disk.
*/
struct FileSizeLimit
{
    // The limit holds for the whole process, not for one file or thread, so an instance should
    // live just around the write that is meant to fail.
    explicit FileSizeLimit (juce::int64 bytes)
    {
        // A write past the limit then fails with an error instead of ending the process.
        formerHandler = std::signal (SIGXFSZ, SIG_IGN);
        // The old limits are read first for two uses: the hard limit goes into the new setting and
        // the destructor puts both back.
        getrlimit (RLIMIT_FSIZE, &former);
        // Only the soft limit is lowered. An ordinary process may raise its soft limit again up to
        // the hard one, but can't raise a lowered hard limit, so changing that too would leave the
        // rest of the run restricted.
        const rlimit limit { (rlim_t) bytes, former.rlim_max };
        applied = setrlimit (RLIMIT_FSIZE, &limit) == 0;
    }

    ~FileSizeLimit()
    {
        // The limit is lifted before the signal handler returns. In the other order there would be
        // a moment in which a write past the limit could end the process.
        setrlimit (RLIMIT_FSIZE, &former);
        std::signal (SIGXFSZ, formerHandler);
    }

    // A constructor can't report failure through gtest's ASSERT macros, so the result is kept here
    // for the test to assert before it relies on the limit.
    bool applied = false;
    rlimit former {};
    void (*formerHandler) (int) = nullptr;
};

} // namespace

//==============================================================================
/** A real telemetry client on a settings path of its own, and the dialog built as the editor
    builds it, over the whole 460 × 330 content.
*/
class WelcomeDialogTest : public ::testing::Test
{
protected:
    /** A new editor's dialog: a fresh client on the same settings, as after reopening the window. */
    void openEditor (const juce::String& version = welcomeVersion, const juce::String& productName = "Sostra")
    {
        // The old dialog was built on *client, so it has to go before the assignment to client
        // below destroys that object.
        dialog.reset();
        auto config = clientConfig (settingsPath);
        config.welcomeVersion = version;
        config.productName = productName;
        client = std::make_unique<TelemetryClient> (config);
        dialog = std::make_unique<WelcomeDialog> (*client, browser, dialogConfig());
        dialog->setBounds (0, 0, 460, 330);
        // The callback appends to continued, which openEditor does not clear: answers from earlier
        // dialogs of the same test stay in the list, so an empty list speaks for all of them.
        dialog->onContinue = [this] (bool consented) { continued.push_back (consented); };
    }

    // gtest builds a new fixture for each test, so this path is new per test yet the same for
    // every openEditor call within it. That is what lets a second editor find the first one's
    // answer.
    const juce::String settingsPath = newSettingsPath();
    // Members are destroyed in reverse order of declaration, so the dialog goes before the client
    // and the browser it was given. Keep both declared above it.
    RecordingBrowser browser;
    std::unique_ptr<TelemetryClient> client;
    std::unique_ptr<WelcomeDialog> dialog;
    std::vector<bool> continued;
};

//==============================================================================
TEST_F (WelcomeDialogTest, IsShownOncePerWelcomeVersion)
{
    openEditor();
    EXPECT_FALSE (dialog->isVisible()) << "created hidden";

    ASSERT_TRUE (dialog->showIfNeeded());
    EXPECT_TRUE (dialog->isVisible());
    EXPECT_EQ (dialog->getName(), "Welcome to Sostra");
    EXPECT_TRUE (consentBox (*dialog).getToggleState()) << "consent is offered ticked";

    clickAndRelease (continueButton (*dialog));
    EXPECT_FALSE (dialog->isVisible());

    // A new client and a new dialog: what keeps this one hidden can come only from the settings,
    // not from a flag left in the earlier objects.
    openEditor();
    EXPECT_FALSE (dialog->showIfNeeded()) << "the same welcome version is not shown again";
    EXPECT_FALSE (dialog->isVisible());

    // The record now holds "2026-07-10" as the welcome answered; this client asks about
    // "2026-09-01", so the earlier answer does not count for it.
    openEditor ("2026-09-01");
    EXPECT_TRUE (dialog->showIfNeeded()) << "a release with a new welcome version shows it again";
    EXPECT_TRUE (dialog->isVisible());
}

TEST_F (WelcomeDialogTest, ContinueRecordsTheBoxAsTheUserLeftIt)
{
    struct Case
    {
        const char* name;
        // Each click flips a box that starts ticked, so an even number leaves consent given and an
        // odd number declines: 0 gives true, 1 false, 2 true.
        int clicksOnTheBox;
        bool expectedConsent;
    };

    for (const auto& c : { Case { "left ticked", 0, true },
                           Case { "unticked", 1, false },
                           Case { "unticked and ticked again", 2, true } })
    {
        SCOPED_TRACE (c.name);
        // A path per case, since the answer given in one case would otherwise stop showIfNeeded in
        // the next.
        const auto path = newSettingsPath();
        TelemetryClient telemetry (clientConfig (path));
        WelcomeDialog welcome (telemetry, browser, dialogConfig());
        welcome.setBounds (0, 0, 460, 330);

        std::vector<bool> calls;
        // The callback checks the state at the moment of the call. An owner may act on consent
        // right away, so recording and hiding have to come before the notification, an order that
        // checks made after the click could not tell apart.
        welcome.onContinue = [&] (bool consented) {
            // By the time the owner hears of it, the choice is on record and the dialog hidden.
            EXPECT_EQ (telemetry.hasConsent(), consented);
            EXPECT_FALSE (welcome.isVisible());
            calls.push_back (consented);
        };

        ASSERT_TRUE (welcome.showIfNeeded());

        for (int i = 0; i < c.clicksOnTheBox; ++i)
            clickAndRelease (consentBox (welcome));

        EXPECT_EQ (consentBox (welcome).getToggleState(), c.expectedConsent);
        clickAndRelease (continueButton (welcome));

        // Comparing the whole list checks the number of calls as well as the value: a second
        // notification for one click would fail here.
        EXPECT_EQ (calls, std::vector<bool> { c.expectedConsent });
        EXPECT_FALSE (welcome.isVisible());

        const auto section = telemetrySection (path);
        ASSERT_TRUE (section.isObject());
        // The type is checked before the cast below, because a missing property also casts to
        // false and would pass for a recorded decline.
        EXPECT_TRUE (section["telemetry_enabled"].isBool());
        EXPECT_EQ ((bool) section["telemetry_enabled"], c.expectedConsent);
        EXPECT_EQ (section["consent_version"].toString(), consentVersion);
        EXPECT_EQ (section["welcome_version"].toString(), welcomeVersion);
        // A missing id and an empty one both read as an empty string here, so a decline may store
        // either.
        EXPECT_EQ (section["install_id"].toString().isNotEmpty(), c.expectedConsent)
            << "an install id is made only when consent is given";

        // A second client on the same path while the first still lives: the answer has to be
        // readable from the settings without the first client being closed.
        TelemetryClient nextEditorsClient (clientConfig (path));
        WelcomeDialog next (nextEditorsClient, browser, dialogConfig());
        EXPECT_FALSE (next.showIfNeeded()) << "either choice ends the welcome";
    }
}

TEST_F (WelcomeDialogTest, ClosingTheWindowWithoutContinuingRecordsNothing)
{
    openEditor();
    ASSERT_TRUE (dialog->showIfNeeded());
    // The box is changed before the window goes away, so the test would notice if the click
    // itself, and not "Continue", wrote the choice.
    clickAndRelease (consentBox (*dialog));
    ASSERT_FALSE (consentBox (*dialog).getToggleState());

    // Replacing the dialog destroys it while it is still showing, which stands for closing the
    // window.
    openEditor();
    EXPECT_FALSE (telemetrySection (settingsPath).isObject()) << "nothing was written";
    EXPECT_TRUE (continued.empty());

    ASSERT_TRUE (dialog->showIfNeeded()) << "due again with the next editor";
    EXPECT_TRUE (consentBox (*dialog).getToggleState()) << "and offered ticked again";
}

TEST_F (WelcomeDialogTest, ShowingAgainTicksTheBoxThatWasLeftUnticked)
{
    openEditor();
    ASSERT_TRUE (dialog->showIfNeeded());
    clickAndRelease (consentBox (*dialog));
    // Hides the dialog without answering, so the welcome stays due. The same object is then shown
    // again, which proves that showIfNeeded ticks the box each time it shows the dialog; setting
    // it once at construction would not be enough.
    dialog->setVisible (false);

    ASSERT_TRUE (dialog->showIfNeeded());
    EXPECT_TRUE (consentBox (*dialog).getToggleState());
}

TEST_F (WelcomeDialogTest, WithoutAnOwnerCallbackContinueStillRecordsAndHides)
{
    openEditor();
    // Leaves an empty std::function. Calling one throws std::bad_function_call, so the dialog has
    // to test it before the call, and the recording and hiding must not depend on it.
    dialog->onContinue = nullptr;
    ASSERT_TRUE (dialog->showIfNeeded());

    clickAndRelease (continueButton (*dialog));

    EXPECT_FALSE (dialog->isVisible());
    EXPECT_TRUE (client->hasConsent());
    EXPECT_FALSE (client->needsWelcome());
}

TEST_F (WelcomeDialogTest, WhenTheAnswerCannotBeWrittenWhollyNothingIsOnRecordAndTheWelcomeComesBack)
{
    // The disk is full: a write past the room left fails part-way.
    const auto measured = newSettingsPath();
    // Calling setConsent directly stores a decline without going through a welcome. The size of
    // that file is the yardstick for the second case below.
    ASSERT_TRUE (TelemetryClient (clientConfig (measured)).setConsent (false));
    const auto declineAlone = SettingsStore (measured).getSettingsFile().getSize();
    // A missing file has size 0. The second case would then allow 5 bytes and turn into another
    // "no room" case without anyone noticing.
    ASSERT_GT (declineAlone, 0);

    struct Case
    {
        const char* name;
        bool untick;
        // The size in bytes beyond which no file may grow while "Continue" is handled.
        juce::int64 room;
    };

    // The second room lies between two sizes. The version has 10 characters, so half of it adds 5:
    // if the decline alone took 120 bytes, the limit would be 125, while decline and version
    // together need at least 130. A dialog that wrote the two one after the other would leave the
    // decline behind and fail the test.
    const Case cases[] {
        { "no room, consent left ticked", false, 1 },
        // Room for the record of a decline alone, not for it and the welcome's together.
        { "room for the consent record alone, declined", true, declineAlone + welcomeVersion.length() / 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = newSettingsPath();
        TelemetryClient telemetry (clientConfig (path));
        WelcomeDialog welcome (telemetry, browser, dialogConfig());
        welcome.setBounds (0, 0, 460, 330);
        std::vector<bool> calls;
        welcome.onContinue = [&] (bool consented) { calls.push_back (consented); };

        ASSERT_TRUE (welcome.showIfNeeded());

        if (c.untick)
            clickAndRelease (consentBox (welcome));

        {
            // The inner block ends the limit before the checks, so that the section is read back
            // and the next client is made under normal conditions.
            const FileSizeLimit full (c.room);
            ASSERT_TRUE (full.applied);
            // triggerClick only posts a message; the click is handled while the messages are
            // pumped below. The pumping therefore has to stay inside the block, or the write would
            // happen after the limit is lifted and succeed.
            continueButton (welcome).triggerClick();
            pumpMessagesUntil ([&] { return ! welcome.isVisible(); }, 2000);
        }

        EXPECT_FALSE (welcome.isVisible()) << "Continue hides the welcome all the same";
        // In the first case the box was still ticked, so the user asked for true; the owner is
        // told false because the write failed. What is reported follows the record, not the box.
        EXPECT_EQ (calls, std::vector<bool> { false }) << "consent that is not on record was reported as given";
        EXPECT_FALSE (telemetrySection (path).isObject()) << "part of the answer is on record";

        TelemetryClient nextEditorsClient (clientConfig (path));
        WelcomeDialog next (nextEditorsClient, browser, dialogConfig());
        ASSERT_TRUE (next.showIfNeeded()) << "the welcome comes back";
        EXPECT_TRUE (consentBox (next).getToggleState()) << "offered ticked, as the first time";
    }
}

TEST_F (WelcomeDialogTest, AnAnswerInOneWelcomeHidesTheOthersAndALateOneChangesNothing)
{
    // A host reopens a project: two plug-in windows greet at once. The user declines in one,
    // while a click on "Continue" in the other, still ticked, is on its way.
    TelemetryClient firstClient (clientConfig (settingsPath)), secondClient (clientConfig (settingsPath));
    const auto otherPath = newSettingsPath();
    TelemetryClient otherClient (clientConfig (otherPath));
    WelcomeDialog first (firstClient, browser, dialogConfig()), second (secondClient, browser, dialogConfig()),
        other (otherClient, browser, dialogConfig());
    std::vector<bool> secondContinued;
    second.onContinue = [&] (bool consented) { secondContinued.push_back (consented); };

    for (auto* welcome : { &first, &second, &other })
    {
        welcome->setBounds (0, 0, 460, 330);
        ASSERT_TRUE (welcome->showIfNeeded());
    }

    // The box of the second dialog is left alone, so its late click would say yes against the
    // decline given here.
    clickAndRelease (consentBox (first));
    ASSERT_FALSE (consentBox (first).getToggleState());
    clickAndRelease (continueButton (first));

    EXPECT_FALSE (first.isVisible());
    EXPECT_FALSE (second.isVisible()) << "the second welcome still asks what was answered";
    EXPECT_TRUE (other.isVisible()) << "a welcome for another settings file was hidden";

    // The click that was on its way reaches the hidden welcome.
    clickAndRelease (continueButton (second));
    // Exactly one call in total: being hidden by the other dialog must not add one, and the late
    // click reports the answer on record, false, although its own box is ticked.
    EXPECT_EQ (secondContinued, std::vector<bool> { false }) << "the late \"yes\" was reported as consent given";

    const auto section = telemetrySection (settingsPath);
    EXPECT_FALSE ((bool) section["telemetry_enabled"]) << "the late click turned the decline into consent";
    // A section that is not there would also read as false above. The version proves that the
    // decline was really recorded.
    EXPECT_EQ (section["welcome_version"].toString(), welcomeVersion);
    EXPECT_EQ (section["install_id"].toString(), "");
    EXPECT_FALSE (telemetrySection (otherPath).isObject());
}

TEST_F (WelcomeDialogTest, IsNeverShownWithoutASettingsPathOrWelcomeVersion)
{
    for (const auto& [settings, version] : { std::pair<juce::String, juce::String> { "", welcomeVersion },
                                             std::pair<juce::String, juce::String> { newSettingsPath(), "" } })
    {
        auto config = clientConfig (settings);
        config.welcomeVersion = version;
        TelemetryClient telemetry (config);
        WelcomeDialog welcome (telemetry, browser, dialogConfig());

        EXPECT_FALSE (welcome.showIfNeeded()) << "settings path \"" << settings << "\", version \"" << version << "\"";
        EXPECT_FALSE (welcome.isVisible());
    }
}

TEST_F (WelcomeDialogTest, NamesTheProductFromTheTelemetryClient)
{
    // White space around the name is trimmed, so "  Sostra \n" shows as "Sostra", and a name of
    // nothing but spaces falls back to "Product".
    for (const auto& [configured, shown] : { std::pair<const char*, const char*> { "", "Product" },
                                             std::pair<const char*, const char*> { "   ", "Product" },
                                             std::pair<const char*, const char*> { "  Sostra \n", "Sostra" } })
    {
        SCOPED_TRACE (juce::String ("product name \"") + configured + "\"");
        openEditor (welcomeVersion, configured);

        // Read without calling showIfNeeded: the texts are in place once the dialog is
        // constructed.
        EXPECT_EQ (dialog->getName(), juce::String ("Welcome to ") + shown);

        // Gathers the texts of all toggle buttons instead of using consentBox, so the comparison
        // also fails if the dialog has a second one.
        juce::StringArray boxTexts;

        for (auto* child : dialog->getChildren())
            if (auto* box = dynamic_cast<juce::ToggleButton*> (child))
                boxTexts.add (box->getButtonText());

        EXPECT_EQ (boxTexts, juce::StringArray (juce::String ("Help improve ") + shown));
    }
}

TEST_F (WelcomeDialogTest, TheTermsLinkOpensTheTermsPageThroughTheLauncher)
{
    openEditor();
    ASSERT_TRUE (dialog->showIfNeeded());
    clickAndRelease (termsLink (*dialog));

    // The second dialog is never shown; its link is clicked to prove that the address comes from
    // each dialog's own configuration and is not fixed.
    WelcomeDialog::Config custom;
    custom.termsUrl = "https://example.invalid/legal";
    WelcomeDialog other (*client, browser, custom);
    clickAndRelease (termsLink (other));

    EXPECT_EQ (browser.opened, juce::StringArray ("https://malvex.com/terms", "https://example.invalid/legal"));
    EXPECT_TRUE (dialog->isVisible()) << "following the link does not dismiss the welcome";
    EXPECT_FALSE (telemetrySection (settingsPath).isObject());
}

TEST_F (WelcomeDialogTest, BlocksTheEditorBeneathAndIgnoresKeys)
{
    juce::Component content;
    content.setSize (460, 330);
    content.setVisible (true);

    juce::TextButton editorButton ("Re-arm Notes");
    editorButton.setBounds (20, 200, 100, 42);
    content.addAndMakeVisible (editorButton);

    openEditor();
    // addChildComponent leaves the dialog hidden, so showIfNeeded still decides. It is added after
    // the button and therefore lies above it.
    content.addChildComponent (*dialog);
    ASSERT_TRUE (dialog->showIfNeeded());

    // Two opposite corners, where there is only backdrop, and a point inside the button, which
    // covers x 20 to 120 and y 200 to 242. The hit may be a control within the dialog, hence the
    // isParentOf test; with no hit at all both conditions are false.
    for (const auto point : { juce::Point<int> (2, 2), juce::Point<int> (70, 220), juce::Point<int> (458, 328) })
    {
        auto* hit = content.getComponentAt (point);
        EXPECT_TRUE (hit == dialog.get() || dialog->isParentOf (hit)) << "click at " << point.toString();
    }

    dialog->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (dialog->isVisible()) << "only \"Continue\" dismisses it, not Escape";
    EXPECT_TRUE (continued.empty());
}

//==============================================================================
/** Where the dialog puts its panel and controls: the panel centred in the dialog (12 units in
    from the sides and 4 from top and bottom at the least, at most 540 wide), the footer row 18
    in from the panel's sides and 6 from the footer's edges, and the text column 18 in.
*/
TEST_F (WelcomeDialogTest, LaysOutThePanelCentredWithTheFooterRowAndCheckBox)
{
    struct Size
    {
        int w, h;
    };

    // The sizes cover the editor's own content, a width beyond the 540 cap, spare height, and a
    // narrow dialog in which text may wrap.
    for (const auto size : { Size { 460, 330 }, Size { 800, 330 }, Size { 460, 600 }, Size { 360, 330 } })
    {
        SCOPED_TRACE (juce::String (size.w) + " x " + juce::String (size.h));
        openEditor();
        dialog->setBounds (0, 0, size.w, size.h);
        ASSERT_TRUE (dialog->showIfNeeded());

        const auto image = snapshotOf (*dialog);
        // The top is read from the picture because no control sits on it; the bottom is worked out
        // from "Continue". The panel's height depends on its text, so it is derived from these two
        // and not stated.
        const auto panelTop = panelTopIn (image, size.w / 2);

        const auto& next = continueButton (*dialog);
        const auto& link = termsLink (*dialog);
        const auto& box = consentBox (*dialog);

        const auto panelWidth = juce::jmin (540, size.w - 24);
        // At width 460 the panel is 436 wide at x 12, with nothing left to share. At 800 it is
        // capped at 540, and half of the 236 left over moves it to x 130.
        const auto panelX = 12 + (size.w - 24 - panelWidth) / 2;
        const auto panelBottom = next.getBottom() + 6;
        const auto panelHeight = panelBottom - panelTop;

        // Integer division rounds an odd remainder down. A panel 300 high in a dialog of 330 would
        // start at 4 + 22 / 2 = 15.
        EXPECT_EQ (panelTop, 4 + (size.h - 8 - panelHeight) / 2) << "centred vertically";
        EXPECT_LE (panelHeight, size.h - 8);

        // At width 460 this gives x 342 and a right edge of 430. The 34 is the button's height of
        // 28 plus the 6 below it; with 6 above as well, the footer is 40 high.
        EXPECT_EQ (next.getBounds(), juce::Rectangle<int> (panelX + panelWidth - 18 - 88, panelBottom - 34, 88, 28));
        EXPECT_EQ (link.getBounds(), juce::Rectangle<int> (panelX + 18, next.getY(), 144, 28));

        EXPECT_EQ (box.getX(), panelX + 18);
        EXPECT_EQ (box.getWidth(), panelWidth - 36);
        EXPECT_EQ (box.getHeight(), 22);
        EXPECT_GE (box.getY(), panelTop + 45 + 10 + 18 + 6 + 18) << "below the header, the description and the heading";
        // The 50 is the footer's 40 plus the margin of 10 above it.
        EXPECT_LT (box.getBottom(), panelBottom - 50) << "the consent text follows the check box";

        EXPECT_TRUE (colourNear (image.getPixelAt (panelX - 2, panelTop + panelHeight / 2), design::backdrop)) << "backdrop left of the panel";
        // The outline is one pixel wide, so the border is probed at exactly panelX and the
        // backdrop two pixels out, clear of a blended edge.
        EXPECT_TRUE (colourNear (image.getPixelAt (panelX, panelTop + panelHeight / 2), design::outline)) << "the panel's left border";
        EXPECT_TRUE (colourNear (image.getPixelAt (panelX + panelWidth - 1, panelTop + panelHeight / 2), design::outline))
            << "the panel's right border";
    }
}

TEST_F (WelcomeDialogTest, InTheEditorsContentThePanelFitsItsTextAndNothingSpillsIntoTheFooter)
{
    openEditor();
    ASSERT_TRUE (dialog->showIfNeeded());
    const auto image = snapshotOf (*dialog);

    const auto& next = continueButton (*dialog);
    const auto& link = termsLink (*dialog);
    const auto& box = consentBox (*dialog);

    EXPECT_EQ (link.getX(), 30) << "panel 436 wide at x 12";
    EXPECT_EQ (next.getRight(), 430);
    EXPECT_EQ (next.getWidth(), 88);
    EXPECT_EQ (next.getHeight(), 28);

    // The panel is as tall as its text needs, so it is not cut to the dialog's height here.
    const auto panelBottom = next.getBottom() + 6;
    // Strictly less, so there is room to spare. If the panel were clamped to the dialog, its last
    // text line could be cut and the check for it below would mean nothing.
    EXPECT_LT (panelBottom, 330 - 4);

    const auto footerTop = panelBottom - 40;
    const auto textBottom = footerTop - 10;

    // Counts a pixel brighter than 0.4 as text, which works because the fills here are darker. The
    // upper bounds are exclusive, and callers must leave out the buttons and the ticked box, whose
    // colours may be bright too.
    const auto hasText = [&] (int y0, int y1, int x0, int x1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (image.getPixelAt (x, y).getBrightness() > 0.4f)
                    return true;

        return false;
    };

    EXPECT_TRUE (hasText (box.getBottom(), textBottom, 30, 430)) << "the consent text sits under the check box";
    EXPECT_TRUE (hasText (textBottom - 16, textBottom, 30, 430)) << "and its last line reaches the bottom of the text area";
    EXPECT_FALSE (hasText (textBottom, footerTop - 1, 30, 430)) << "the margin above the footer is clear";
    // The rows start below the divider and stop above the bottom border. The columns, 174 to 342,
    // lie between the link and the button.
    EXPECT_FALSE (hasText (footerTop + 1, panelBottom - 2, link.getRight(), next.getX())) << "no text in the footer";

    // Between the header and the check box: the description, one line here, a gap of 6 and
    // the "Privacy" heading of 18.
    const auto panelTop = panelTopIn (image, 230);
    EXPECT_EQ (panelTop, 4 + (322 - (panelBottom - panelTop)) / 2) << "centred";
    EXPECT_TRUE (hasText (panelTop + 45 + 10, box.getY(), 30, 430));

    // Takes the known parts off the distance to the box: if the box is 97 below the panel's top,
    // 97 - 55 - 6 - 18 leaves 18. Two lines of that height would need 36 and fail the upper bound.
    const auto descriptionHeight = box.getY() - (panelTop + 45 + 10) - 6 - 18;
    EXPECT_GE (descriptionHeight, 18);
    EXPECT_LT (descriptionHeight, 30) << "a one-line description takes one line";
}

TEST_F (WelcomeDialogTest, ATooSmallDialogCutsTheTextButKeepsTheFooter)
{
    openEditor();
    dialog->setBounds (0, 0, 460, 180);
    ASSERT_TRUE (dialog->showIfNeeded());

    const auto& next = continueButton (*dialog);
    const auto& link = termsLink (*dialog);
    EXPECT_EQ (next.getBottom() + 6, 180 - 4) << "the panel takes the dialog's full height less 8";
    EXPECT_EQ (next.getHeight(), 28);
    // The panel ends at 176, so the button's top is at 142 and the footer begins at 136. Less the
    // margin of 10, the box has to end by 126.
    EXPECT_LE (consentBox (*dialog).getBottom(), next.getY() - 6 - 10);

    // The consent text that does not fit is cut off, not drawn over the footer.
    const auto image = snapshotOf (*dialog);
    const auto footerTop = next.getBottom() + 6 - 40;

    // ASSERT ends the test at the first bright pixel; EXPECT could report thousands.
    for (int y = footerTop + 1; y < 176 - 2; ++y)
        for (int x = link.getRight(); x < next.getX(); ++x)
            ASSERT_LT (image.getPixelAt (x, y).getBrightness(), 0.4f) << "text in the footer at " << x << ", " << y;

    // The sides alone take 24 of the 20 units, so the panel's width would come out at -4. The
    // layout has to stop at zero, and painting has to cope with an empty panel. The references
    // taken above stay valid, since a resize moves the same controls.
    dialog->setBounds (0, 0, 20, 20);
    EXPECT_EQ (next.getWidth(), 0) << "no room at all: nothing to click, and nothing fails";
    EXPECT_TRUE (colourNear (snapshotOf (*dialog).getPixelAt (10, 10), design::backdrop));
}

//==============================================================================
TEST_F (WelcomeDialogTest, PaintsBackdropPanelHeaderAndFooterBands)
{
    openEditor();
    ASSERT_TRUE (dialog->showIfNeeded());
    const auto image = snapshotOf (*dialog);

    const auto& next = continueButton (*dialog);
    const auto panelBottom = next.getBottom() + 6;
    const auto footerTop = panelBottom - 40;
    const auto& box = consentBox (*dialog);

    const auto panelTop = panelTopIn (image, 230);

    EXPECT_TRUE (colourNear (image.getPixelAt (3, 3), design::backdrop));
    // Column 21 lies between the panel's left edge at 12 and the text column at 30, so these
    // probes meet plain fill and no letters.
    EXPECT_TRUE (colourNear (image.getPixelAt (21, panelTop + 20), design::panelFill)) << "header band, left of the title";
    EXPECT_TRUE (colourNear (image.getPixelAt (21, box.getY() + 10), design::windowFill)) << "panel, left of the check box";
    EXPECT_TRUE (colourNear (image.getPixelAt (21, footerTop + 20), design::windowFill.overlaidWith (juce::Colour (0xb824273a))))
        << "footer band";
    // The colours are laid over one another in painting order: panel fill, footer band, then the
    // divider at half its alpha. Three blends each round a little, hence the wider tolerance of 6.
    EXPECT_TRUE (colourNear (image.getPixelAt (230, footerTop),
                             design::windowFill.overlaidWith (juce::Colour (0xb824273a)).overlaidWith (juce::Colour (0x615b6078).withMultipliedAlpha (0.5f)),
                             6))
        << "divider above the footer";
    EXPECT_TRUE (colourNear (image.getPixelAt (230, panelTop), design::outline)) << "top border over the header";
}

TEST_F (WelcomeDialogTest, ContinueIsTealWithATealOutlineWhileAnOrdinaryButtonHasAGreyBorder)
{
    openEditor();
    ASSERT_TRUE (dialog->showIfNeeded());
    auto& next = continueButton (*dialog);

    // The look is used on a plain button too, so the grey border shows that teal is not what the
    // look gives every button. It is declared before the button and so outlives it.
    WelcomeDialog::DialogButtonLookAndFeel look;
    juce::TextButton ordinary ("Later");
    ordinary.setLookAndFeel (&look);
    ordinary.setColour (juce::TextButton::buttonColourId, design::buttonFill);
    ordinary.setSize (88, 28);

    const auto primaryImage = snapshotOf (next);
    const auto ordinaryImage = snapshotOf (ordinary);

    EXPECT_TRUE (colourNear (primaryImage.getPixelAt (44, 0), design::accent)) << "teal outline";
    EXPECT_TRUE (colourNear (primaryImage.getPixelAt (44, 27), design::accent));
    EXPECT_TRUE (colourNear (primaryImage.getPixelAt (0, 14), design::accent));
    // The point (8, 3) is inside the border and above the label, so it shows the fill.
    EXPECT_TRUE (colourNear (primaryImage.getPixelAt (8, 3), design::accent)) << "teal fill";

    EXPECT_TRUE (colourNear (ordinaryImage.getPixelAt (44, 0), design::outline)) << "grey border without the primary mark";
    EXPECT_TRUE (colourNear (ordinaryImage.getPixelAt (0, 14), design::outline));
    EXPECT_TRUE (colourNear (ordinaryImage.getPixelAt (8, 3), design::buttonFill));

    // setLookAndFeel takes no ownership, so the button lets go of the test's look before either is
    // destroyed.
    ordinary.setLookAndFeel (nullptr);
}

TEST_F (WelcomeDialogTest, ButtonHoverAndPressBlendTowardTeal)
{
    WelcomeDialog::DialogButtonLookAndFeel look;
    juce::TextButton button ("Later");
    button.setLookAndFeel (&look);
    button.setColour (juce::TextButton::buttonColourId, design::buttonFill);
    button.setSize (88, 28);

    // Pressing builds on the hover colour and not on the plain fill: 14% toward teal, then 24% of
    // the remaining way, which makes about 35% in all (1 - 0.86 × 0.76).
    const auto over = design::buttonFill.interpolatedWith (design::accent, 0.14f);

    for (const auto& [state, expected] : { std::pair { juce::Button::buttonNormal, design::buttonFill },
                                           std::pair { juce::Button::buttonOver, over },
                                           std::pair { juce::Button::buttonDown, over.interpolatedWith (design::accent, 0.24f) } })
    {
        // Sets the painted state directly, so no mouse has to be moved over the button.
        button.setState (state);
        EXPECT_TRUE (colourNear (snapshotOf (button).getPixelAt (8, 3), expected)) << "state " << (int) state;
    }

    button.setLookAndFeel (nullptr);
}

TEST_F (WelcomeDialogTest, ADisabledContinueLooksLikeAnEnabledOne)
{
    openEditor();
    ASSERT_TRUE (dialog->showIfNeeded());
    auto& next = continueButton (*dialog);

    const auto enabled = snapshotOf (next);
    next.setEnabled (false);
    const auto disabled = snapshotOf (next);

    // The sizes are compared first; the loops run over the enabled image, and a smaller second one
    // would be read outside its bounds.
    ASSERT_EQ (enabled.getBounds(), disabled.getBounds());

    for (int y = 0; y < enabled.getHeight(); ++y)
        for (int x = 0; x < enabled.getWidth(); ++x)
            ASSERT_EQ (enabled.getPixelAt (x, y), disabled.getPixelAt (x, y)) << "at " << x << ", " << y;
}

TEST_F (WelcomeDialogTest, TheFocusedContinueShowsALightRingTwoUnitsInsideAndReturnContinues)
{
    HeadlessContent content;
    // A component can take the keyboard focus only while it is showing in a window, so the content
    // has to be on the desktop before grabKeyboardFocus can work.
    content.addToDesktop (0);
    content.setVisible (true);

    openEditor();
    content.addChildComponent (*dialog);
    ASSERT_TRUE (dialog->showIfNeeded());
    dialog->toFront (true);

    auto& next = continueButton (*dialog);
    // Taken before the focus is grabbed. The same pixel without the ring is needed to show that
    // the focus brings it.
    const auto unfocused = snapshotOf (next);

    next.grabKeyboardFocus();
    ASSERT_TRUE (next.hasKeyboardFocus (false));
    const auto focused = snapshotOf (next);

    // The ring colour is translucent and drawn over the teal fill, so the blend is what the
    // picture holds.
    const auto ring = design::accent.overlaidWith (juce::Colour (0xd1cad3f5));

    EXPECT_TRUE (colourNear (unfocused.getPixelAt (44, 2), design::accent));
    EXPECT_TRUE (colourNear (focused.getPixelAt (44, 2), ring)) << "ring along the top, 2 inside";
    // In a button 28 high the last row is 27, so two units inside the bottom is row 25.
    EXPECT_TRUE (colourNear (focused.getPixelAt (44, 25), ring)) << "and along the bottom";
    EXPECT_TRUE (colourNear (focused.getPixelAt (2, 14), ring)) << "and the left side";
    EXPECT_TRUE (colourNear (focused.getPixelAt (44, 4), design::accent)) << "nothing further in";
    EXPECT_TRUE (colourNear (focused.getPixelAt (44, 0), design::accent)) << "the outline stays teal";

    juce::Component& focusedComponent = next; // a key goes to whichever component has the focus
    EXPECT_TRUE (focusedComponent.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    // Return, like triggerClick, posts the click as a message, so nothing has happened until the
    // messages are pumped.
    pumpMessages (50);

    EXPECT_EQ (continued, std::vector<bool> { true });
    EXPECT_FALSE (dialog->isVisible());

    // The dialog belongs to the fixture and outlives the local content, so it is taken out before
    // the content is destroyed.
    content.removeChildComponent (dialog.get());
}

TEST_F (WelcomeDialogTest, TheFocusedCheckBoxShowsATealOutline)
{
    HeadlessContent content;
    content.addToDesktop (0);
    content.setVisible (true);

    openEditor();
    content.addChildComponent (*dialog);
    ASSERT_TRUE (dialog->showIfNeeded());

    auto& box = consentBox (*dialog);
    const auto edgeX = box.getWidth() - 10; // along the top edge, clear of the corner and the text
    const auto unfocused = snapshotOf (box);

    box.grabKeyboardFocus();
    ASSERT_TRUE (box.hasKeyboardFocus (false));

    // The snapshot holds the box alone, without the panel behind it, so pixels it does not paint
    // are fully transparent. For the same reason the outline below is compared with its own
    // translucent colour and not with a blend.
    EXPECT_EQ (unfocused.getPixelAt (edgeX, 0).getAlpha(), 0) << "no outline without the focus";
    EXPECT_TRUE (colourNear (snapshotOf (box).getPixelAt (edgeX, 0), juce::Colour (0xb88bd5ca)));

    content.removeChildComponent (dialog.get());
}

TEST_F (WelcomeDialogTest, TheCheckBoxShowsItsTickOnlyWhileTicked)
{
    openEditor();
    ASSERT_TRUE (dialog->showIfNeeded());
    auto& box = consentBox (*dialog);

    // The 22-high box: a 15 × 15 square at (2.5, 3.5); the tick's first stroke runs through
    // (5.5, 11) to (9, 15.3).
    const auto ticked = snapshotOf (box);
    clickAndRelease (box);
    ASSERT_FALSE (box.getToggleState());
    // The tick's first stroke passes x 7.5 at about y 13.5 (11 + 2 / 3.5 × 4.3), the centre of
    // pixel (7, 13), so that pixel would show a tick that was left behind. Pixel (15, 16) is still
    // inside the square but away from the stroke, and has the plain fill in both pictures.
    const auto unticked = snapshotOf (box);

    EXPECT_TRUE (colourNear (ticked.getPixelAt (15, 16), design::buttonFill)) << "box fill away from the tick";
    EXPECT_TRUE (colourNear (unticked.getPixelAt (15, 16), design::buttonFill));
    EXPECT_TRUE (colourNear (unticked.getPixelAt (7, 13), design::buttonFill)) << "no tick";
    // Searches the inside of the square, x 3 to 16 and y 4 to 17, so that the border and the label
    // can't be mistaken for the tick. Thin strokes are blended at their edges, which is why the
    // strongest pixel is compared and not a fixed one.
    EXPECT_TRUE (colourNear (strongestPixel (ticked.getClippedImage ({ 3, 4, 14, 14 }), true), design::text, 6))
        << "the tick, in the text colour";
    EXPECT_TRUE (colourNear (ticked.getPixelAt (10, 3), design::outline)) << "box border";

    box.setState (juce::Button::buttonOver);
    EXPECT_TRUE (colourNear (snapshotOf (box).getPixelAt (15, 16), design::hoverFill)) << "hovered box";
}

TEST_F (WelcomeDialogTest, TheLinkBrightensOnHoverAndMoreWhenPressed)
{
    openEditor();
    ASSERT_TRUE (dialog->showIfNeeded());
    auto& link = termsLink (*dialog);

    for (const auto& [state, expected] : { std::pair { juce::Button::buttonNormal, design::accent },
                                           std::pair { juce::Button::buttonOver, juce::Colour (0xe039c5cf) },
                                           std::pair { juce::Button::buttonDown, juce::Colour (0xf239c5cf) } })
    {
        link.setState (state);
        // Letters are thin and smoothed, so no fixed pixel is sure to have the full text colour;
        // the strongest one comes closest to it.
        EXPECT_TRUE (colourNear (strongestPixel (snapshotOf (link)), expected, 3)) << "state " << (int) state;
    }
}
