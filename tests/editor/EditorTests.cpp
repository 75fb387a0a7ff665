// The editor as a person sees it: where things are, what colour they are, how the window scales,
// what the controls do, and the update notice. Components are found the way a user finds them:
// by their text, name or kind.

#include "SostraBuildConfig.h"
#include "SostraIdentity.h"
#include "support/EditorOnProcessor.h"
#include "support/NewerRelease.h"
#include "devsupport/LoopbackServer.h"
#include "devsupport/MessagePump.h"
#include "support/ProductSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using Rect = juce::Rectangle<int>;

// The -1.0 fallback is no scale that a test here expects, so a missing entry cannot pass for the
// default 1.0.
double storedScale() { return productSettings().getNumber ("ui", "scale", -1.0); }

// A void value deletes the whole settings file, not just the scale, so whatever else a test needs
// stored must be written after this call. Another value keeps its type in the var, which lets a
// test store a string or a boolean where a number belongs.
void storeScale (const juce::var& value)
{
    if (value.isVoid())
        productSettings().getSettingsFile().deleteFile();
    else
        productSettings().setValue ("ui", "scale", value);
}

/** Expects a colour within a small distance per channel (anti-aliasing, rounding). */
void expectColourNear (juce::Colour actual, juce::Colour expected, int tolerance = 3, const char* what = "")
{
    // The channels are 8-bit unsigned, but the subtraction promotes them to int, so a darker
    // actual colour gives a negative difference for abs rather than wrapping round. Alpha is not
    // compared.
    const auto near = std::abs (actual.getRed() - expected.getRed()) <= tolerance
                      && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
                      && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
    EXPECT_TRUE (near) << what << ": got " << actual.toDisplayString (true) << ", expected " << expected.toDisplayString (true);
}

// Answers whether one pixel in the area comes close enough to the colour, stopping at the first.
// It suits text, whose exact glyph pixels a test cannot name. The right and bottom edges are
// exclusive, and the area is in image pixels, so component bounds fit only while one unit is one
// pixel.
bool regionContainsColour (const juce::Image& image, Rect area, juce::Colour colour, int tolerance)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);

            if (std::abs (c.getRed() - colour.getRed()) <= tolerance && std::abs (c.getGreen() - colour.getGreen()) <= tolerance
                && std::abs (c.getBlue() - colour.getBlue()) <= tolerance)
                return true;
        }

    return false;
}

// Builds the event by hand so a test can pass it straight to a component's handler, without the
// desktop's own mouse dispatch. Press and release share one point and time, and the click count of
// 2 makes it a double click.
juce::MouseEvent doubleClickOn (juce::Component& component)
{
    const auto centre = component.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), centre, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, centre, now, 2, false };
}

/** The left button at `position` on the component, pressed at `downAt`. */
juce::MouseEvent pointerOn (juce::Component& component, juce::Point<float> position, juce::Point<float> downAt)
{
    const auto now = juce::Time::getCurrentTime();
    // Both points are relative to the component, and the distance between them is what a drag
    // handler works from. The last argument marks the event as dragged as soon as they differ, so
    // a press at `downAt` itself counts as a plain click.
    return { juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, downAt, now, 1, position != downAt };
}

/** The window's own resize corner (not one in the scaled content), or null. */
juce::ResizableCornerComponent* windowCornerOf (juce::Component& editor)
{
    // Goes through direct children only. A recursive search could return a corner from inside the
    // content, which is scaled along with everything else there.
    for (auto* child : editor.getChildren())
        if (auto* corner = dynamic_cast<juce::ResizableCornerComponent*> (child))
            return corner;

    return nullptr;
}
} // namespace

// Gives each test a fresh settings file in which the welcome already counts as seen. The file is
// shared through productSettings(), so without this a scale stored by one test would decide the
// window size in the next.
class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Has to come before the welcome version is stored, because it deletes the file that the
        // version is written to.
        storeScale ({});
        // These tests look at the editor itself, not at the first-run welcome over it.
        productSettings().setValue ("telemetry", "welcome_version", SOSTRA_WELCOME_VERSION);
    }
};

//==============================================================================
TEST_F (EditorTest, LaysOutTheDesignedRectangles)
{
    EditorOnProcessor e;
    ASSERT_NE (e.editor, nullptr);
    EXPECT_EQ (e.editor->getBounds(), Rect (0, 0, 460, 330));
    EXPECT_EQ (e.content().getBounds(), Rect (0, 0, 460, 330));

    // Bounds are relative to each component's parent, in unscaled units. The icon row ends at 400
    // + 26 = 426, which leaves the same 34 units at the right as the company name has at the left.
    // The update link's empty rectangle means it takes no room until there is an update.
    const std::pair<juce::Component*, Rect> expected[] {
        { &e.label (SOSTRA_COMPANY_NAME), { 34, 28, 104, 26 } },
        { &e.button ("?"), { 400, 28, 26, 26 } },
        { &e.button ("Documentation"), { 362, 28, 26, 26 } },
        { &e.button ("Email"), { 326, 28, 26, 26 } },
        { &e.button ("Discord"), { 290, 28, 26, 26 } },
        { &e.button ("Website"), { 254, 28, 26, 26 } },
        { &e.button ("Enabled"), { 36, 247, 96, 38 } },
        { &e.button ("Re-arm Notes"), { 326, 245, 100, 42 } },
        { &e.label ("Preset change missed a note?"), { 152, 248, 164, 18 } },
        { &e.label ("Use Re-arm Notes on the next loop."), { 152, 266, 164, 18 } },
        { &e.label (SOSTRA_PRODUCT_NAME), { 34, 90, 392, 36 } },
        { &e.label ("Hold notes across the loop point.\nDraw notes to the end of a looping clip.\nSostra keeps matching notes alive as the loop restarts."), { 34, 130, 392, 58 } },
        { &e.updateLink(), {} },
    };

    for (const auto& [component, rect] : expected)
        EXPECT_EQ (component->getBounds(), rect) << component->getName();

    EXPECT_FALSE (e.updateLink().isVisible());
    EXPECT_EQ (e.updateLink().getURL().toString (false), "");
}

TEST_F (EditorTest, PaintsThePanelDividersAndSwitch)
{
    EditorOnProcessor e;
    auto image = e.snapshot();

    expectColourNear (image.getPixelAt (5, 5), juce::Colour (0xff181926), 1, "window background");
    expectColourNear (image.getPixelAt (440, 150), juce::Colour (0xff1e2030), 1, "panel fill");
    // The 1-unit outline is centred on the panel's edge, so it covers half of that pixel row.
    expectColourNear (image.getPixelAt (230, 12), juce::Colour (0xff1e2030).interpolatedWith (juce::Colour (0xff8bd5ca), 0x6b / 255.0f / 2.0f), 3, "panel outline");
    // The divider colour is translucent, so the expected pixel is a blend with the panel beneath.
    // For red, 0xb8 is about 72 % opacity, and going from 30 towards 73 by that share gives about
    // 61.
    const auto dividerOverPanel = juce::Colour (0xff1e2030).overlaidWith (juce::Colour (0xb8494d64));
    expectColourNear (image.getPixelAt (200, 226), dividerOverPanel, 2, "horizontal divider");
    expectColourNear (image.getPixelAt (143, 260), dividerOverPanel, 2, "vertical divider");

    // The switch (36, 247, 96, 38) is on: its dot at (50, 262, 8, 8) is filled with the accent.
    expectColourNear (image.getPixelAt (54, 266), juce::Colour (0xff8bd5ca), 6, "switch dot, on");

    e.processor.getValueTreeState().getParameter ("enabled")->setValueNotifyingHost (0.0f);
    // The button follows the parameter through the message loop. A snapshot taken before its
    // toggle state changes would still show the dot filled.
    pumpMessagesUntil ([&] { return ! e.button ("Enabled").getToggleState(); }, 2000);
    image = e.snapshot();
    expectColourNear (image.getPixelAt (54, 266), juce::Colour (0xff24273a), 6, "switch dot centre, off");
}

TEST_F (EditorTest, TheSwitchAndTheParameterFollowEachOther)
{
    EditorOnProcessor e;
    auto& parameter = *e.processor.getValueTreeState().getParameter ("enabled");
    auto& enabled = e.button ("Enabled");
    ASSERT_TRUE (enabled.getToggleState());

    // triggerClick only posts the click, so the parameter is unchanged until messages are pumped.
    // The wait ends below 0.5, and the check after it then demands exactly 0.
    enabled.triggerClick();
    pumpMessagesUntil ([&] { return parameter.getValue() < 0.5f; }, 2000);
    EXPECT_EQ (parameter.getValue(), 0.0f);
    EXPECT_FALSE (enabled.getToggleState());

    parameter.setValueNotifyingHost (1.0f); // the host's automation
    EXPECT_TRUE (pumpMessagesUntil ([&] { return enabled.getToggleState(); }, 2000));
}

// Plays one note into the processor, clicks the button and looks for the note-off in the next
// block. The pass that is switched off goes off, click, on, with no block in between, so the click
// must survive until processing resumes.
TEST_F (EditorTest, RearmReleasesSoundingNotesWhetherOnOrOff)
{
    for (const auto switchedOn : { true, false })
    {
        SCOPED_TRACE (switchedOn ? "on" : "off");
        EditorOnProcessor e;
        auto& p = e.processor;
        p.setRateAndBufferSizeDetails (48000.0, 256);
        p.prepareToPlay (48000.0, 256);
        // No audio channels, just a length of 256 samples: the test is about the MIDI that goes
        // through the block.
        juce::AudioBuffer<float> audio (0, 256);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        p.processBlock (audio, midi);

        // Switched off (with no block run since), the click is remembered for the next
        // switched-on block.
        auto& enabled = *p.getValueTreeState().getParameter ("enabled");

        if (! switchedOn)
        {
            enabled.setValueNotifyingHost (0.0f);
            pumpMessagesUntil ([&] { return ! e.button ("Enabled").getToggleState(); }, 2000);
        }

        e.button ("Re-arm Notes").triggerClick();
        // Lets the posted click reach the processor before the next block runs. In the pass that
        // is already on, the parameter write after it changes nothing.
        pumpMessages (50);
        enabled.setValueNotifyingHost (1.0f);

        // Empties the buffer of the first block's events, so the single event counted below can
        // only come from the second block.
        midi.clear();
        p.processBlock (audio, midi);
        ASSERT_EQ (midi.getNumEvents(), 1);
        const auto released = (*midi.begin()).getMessage();
        EXPECT_TRUE (released.isNoteOff());
        EXPECT_EQ (released.getNoteNumber(), 60);
        EXPECT_EQ (released.getVelocity(), 0);
        EXPECT_EQ ((*midi.begin()).samplePosition, 0);
    }
}

TEST_F (EditorTest, TheEnvelopeNeverOpensAnAddressAndTheBookOpensTheGuide)
{
    EditorOnProcessor e;
    const auto& opened = e.browser.opened;

    e.button ("Email").triggerClick();
    e.button ("?").triggerClick();
    // The clicks are posted, so the empty list means something only once they have been handled.
    pumpMessages (50);
    EXPECT_TRUE (opened.isEmpty()) << opened.joinIntoString (", ");

    e.button ("Documentation").triggerClick();
    pumpMessages (50);
    // The test build's website is the maker's own.
    EXPECT_EQ (opened, juce::StringArray ("https://malvex.com/sostra/guide/"));
}

//==============================================================================
TEST_F (EditorTest, OpensAtTheRememberedScale)
{
    struct Case
    {
        const char* name;
        juce::var stored;
        Rect window;
        double storedAfter;
    };

    const Case cases[] {
        { "no settings file", {}, { 0, 0, 460, 330 }, 1.0 },
        { "1.25", 1.25, { 0, 0, 575, 412 }, 1.25 },
        { "0.5", 0.5, { 0, 0, 230, 165 }, 0.5 },
        { "0.3", 0.3, { 0, 0, 460, 330 }, 1.0 },
        { "0", 0.0, { 0, 0, 460, 330 }, 1.0 },
        { "negative", -2.0, { 0, 0, 460, 330 }, 1.0 },
        { "a string that spells a number", "1.5", { 0, 0, 460, 330 }, 1.0 },
        { "a boolean", true, { 0, 0, 460, 330 }, 1.0 },
        { "3.0, not clamped when read", 3.0, { 0, 0, 1380, 990 }, 3.0 },
        { "8, the largest taken", 8.0, { 0, 0, 3680, 2640 }, 8.0 },
        { "50, absurd", 50.0, { 0, 0, 460, 330 }, 1.0 },
        { "1e39, beyond float", 1.0e39, { 0, 0, 460, 330 }, 1.0 },
    };

    // What the window opened at is stored by the time it closes.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        storeScale (c.stored);
        {
            EditorOnProcessor e;
            EXPECT_EQ (e.editor->getBounds(), c.window);
            EXPECT_EQ (e.content().getBounds(), Rect (0, 0, 460, 330));
        }
        EXPECT_DOUBLE_EQ (storedScale(), c.storedAfter);
    }

    // Numbers JSON text can spell but a double cannot hold, written by hand.
    for (const auto* text : { R"({"ui": {"scale": 1e999}})", R"({"ui": {"scale": -1e999}})" })
    {
        SCOPED_TRACE (text);
        ASSERT_TRUE (productSettings().getSettingsFile().replaceWithText (text));
        {
            EditorOnProcessor e;
            EXPECT_EQ (e.editor->getBounds(), Rect (0, 0, 460, 330));
        }
        EXPECT_DOUBLE_EQ (storedScale(), 1.0);
    }
}

TEST_F (EditorTest, ResizesWithinItsLimitsAndResetsOnADoubleClick)
{
    EditorOnProcessor e;
    auto& editor = *e.editor;
    auto* corner = e.find<juce::ResizableCornerComponent> ([] (auto&) { return true; });
    EXPECT_EQ (corner, nullptr) << "the corner belongs to the window, not the scaled content";

    auto* windowCorner = windowCornerOf (editor);
    ASSERT_NE (windowCorner, nullptr);

    auto& constrainer = *editor.getConstrainer();
    // Each size is stored once it has settled.
    const auto storedOnceSettled = [] (double scale) { return pumpMessagesUntil ([&] { return juce::exactlyEqual (storedScale(), scale); }, 5000); };

    constrainer.setBoundsForComponent (&editor, { 0, 0, 100, 60 }, false, false, true, true);
    EXPECT_EQ (editor.getBounds(), Rect (0, 0, 230, 165));
    EXPECT_TRUE (storedOnceSettled (0.5));

    constrainer.setBoundsForComponent (&editor, { 0, 0, 2000, 1500 }, false, false, true, true);
    EXPECT_EQ (editor.getBounds(), Rect (0, 0, 920, 660));
    EXPECT_TRUE (storedOnceSettled (2.0));

    // At double size the corner stays 18 × 18 pixels while the content doubles.
    EXPECT_EQ (windowCorner->getBounds(), Rect (902, 642, 18, 18));
    EXPECT_EQ (e.content().getBoundsInParent(), Rect (0, 0, 920, 660));
    EXPECT_EQ (editor.getLocalArea (&e.content(), e.button ("Enabled").getBounds()), Rect (72, 494, 192, 76));

    windowCorner->mouseDoubleClick (doubleClickOn (*windowCorner));
    EXPECT_EQ (editor.getBounds(), Rect (0, 0, 460, 330));
    EXPECT_TRUE (storedOnceSettled (1.0));
    EXPECT_EQ (windowCorner->getBounds(), Rect (442, 312, 18, 18));
}

TEST_F (EditorTest, ACornerDragScalesAtEveryStepAndStoresTheScaleOnceItEnds)
{
    storeScale (1.0);
    EditorOnProcessor e;
    auto& editor = *e.editor;
    juce::Component* corner = windowCornerOf (editor); // as the mouse reaches it
    ASSERT_NE (corner, nullptr);

    // The instance's update check writes the settings file too; it is over before the drag, so
    // that from then on only the editor writes (without consent, usage pings write nothing).
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! e.processor.getUpdateChecker().isThreadRunning(); }, 10000));

    // Every write replaces the file with a new one.
    const auto file = productSettings().getSettingsFile();
    const auto beforeDrag = file.getFileIdentifier();
    ASSERT_NE (beforeDrag, 0u);

    const juce::Point<float> start (9.0f, 9.0f);
    corner->mouseDown (pointerOn (*corner, start, start));
    auto previousWidth = editor.getWidth();

    for (const auto distance : { 15.0f, 60.0f, 140.0f, 230.0f })
    {
        SCOPED_TRACE (distance);
        corner->mouseDrag (pointerOn (*corner, start + juce::Point<float> (distance, distance), start));

        EXPECT_GT (editor.getWidth(), previousWidth);
        EXPECT_FLOAT_EQ (e.content().getTransform().mat00, (float) editor.getWidth() / 460.0f) << "the content did not follow";
        EXPECT_EQ (file.getFileIdentifier(), beforeDrag) << "the settings file was written during the drag";
        EXPECT_DOUBLE_EQ (storedScale(), 1.0);
        previousWidth = editor.getWidth();
    }

    corner->mouseUp (pointerOn (*corner, start + juce::Point<float> (230.0f, 230.0f), start));
    const auto finalScale = (float) editor.getWidth() / 460.0f;
    EXPECT_GT (finalScale, 1.4f);
    EXPECT_DOUBLE_EQ (storedScale(), (double) finalScale);
    EXPECT_NE (file.getFileIdentifier(), beforeDrag);

    // A press on the corner that moves nothing writes nothing.
    const auto afterDrag = file.getFileIdentifier();
    corner->mouseDown (pointerOn (*corner, start, start));
    corner->mouseUp (pointerOn (*corner, start, start));
    EXPECT_EQ (file.getFileIdentifier(), afterDrag);

    EditorOnProcessor reopened;
    EXPECT_EQ (reopened.editor->getBounds(), editor.getLocalBounds());
}

/** Tells whether the settings file has been replaced since it was made: every write puts a
    new file in its place, and the old one is held open so that no new file can take its number.
*/
struct SettingsFileWatch
{
    SettingsFileWatch() : stream (file), identifier (file.getFileIdentifier()) {}

    bool rewritten() const { return file.getFileIdentifier() != identifier; }

    const juce::File file = productSettings().getSettingsFile();
    juce::FileInputStream stream;
    const juce::uint64 identifier;
};

TEST_F (EditorTest, AResizingHostStoresTheScaleOnceTheSizeSettlesAndNothingUnchanged)
{
    storeScale (1.25);
    auto e = std::make_unique<EditorOnProcessor>();
    auto& editor = *e->editor;
    ASSERT_EQ (editor.getWidth(), 575);

    // The instance's update check writes the settings file too; it is over before the watch.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! e->processor.getUpdateChecker().isThreadRunning(); }, 10000));

    {
        SettingsFileWatch opened;
        ASSERT_TRUE (opened.stream.openedOk());
        pumpMessages (800);
        EXPECT_FALSE (opened.rewritten()) << "an editor that opened at the stored scale stored it again";
    }

    {
        // A host dragging its frame: a resize every 20 ms, none stored until the size settles.
        SettingsFileWatch dragged;

        for (int step = 1; step <= 20; ++step)
        {
            editor.setSize (575 + 5 * step, (575 + 5 * step) * 330 / 460);
            pumpMessages (20);
            ASSERT_FALSE (dragged.rewritten()) << "stored at step " << step;
        }

        EXPECT_TRUE (pumpMessagesUntil ([&] { return dragged.rewritten(); }, 5000));
        EXPECT_DOUBLE_EQ (storedScale(), (double) (675.0f / 460.0f));
    }

    {
        SettingsFileWatch settled;
        pumpMessages (800);
        EXPECT_FALSE (settled.rewritten()) << "stored again after it settled";

        // Away and back before it settles: nothing changed, nothing stored.
        editor.setSize (920, 660);
        editor.setSize (675, 484);
        pumpMessages (800);
        EXPECT_FALSE (settled.rewritten());

        // Closed before the new size settled: stored as the window closes.
        editor.setSize (690, 495);
        e.reset();
        EXPECT_TRUE (settled.rewritten());
        EXPECT_DOUBLE_EQ (storedScale(), 1.5);
    }

    auto reopened = std::make_unique<EditorOnProcessor>();
    EXPECT_EQ (reopened->editor->getWidth(), 690);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! reopened->processor.getUpdateChecker().isThreadRunning(); }, 10000));
    SettingsFileWatch closed;
    reopened.reset();
    EXPECT_FALSE (closed.rewritten()) << "closing at the stored scale wrote the file";
}

TEST_F (EditorTest, AnUnwritableSettingsFolderNeverBlocksTheEditor)
{
    // A file where the settings folder should be: every read is empty and every write fails.
    const auto folder = productSettings().getSettingsFile().getParentDirectory();
    // The folder has to go first, since a file cannot be written over a directory. Its parent is
    // then made sure of, or the write would fail for the wrong reason.
    folder.deleteRecursively();
    ASSERT_TRUE (folder.getParentDirectory().createDirectory());
    ASSERT_TRUE (folder.replaceWithText ("not a folder"));

    {
        EditorOnProcessor e;
        EXPECT_EQ (e.editor->getBounds(), Rect (0, 0, 460, 330));
        // 575 × 412 is scale 1.25. The resize must take effect even though its scale cannot be
        // stored.
        e.editor->setSize (575, 412);
        EXPECT_EQ (e.editor->getWidth(), 575);
    }

    // Runs after the editor is closed, and frees the path so that later tests can have a real
    // settings folder again.
    folder.deleteFile();
}

//==============================================================================
TEST_F (EditorTest, ShowsTheUpdateNoticeWhenTheFeedNamesANewerRelease)
{
    // Declared before the editor so that the feed is ready when the check asks, and so that it
    // outlives the processor, which is destroyed first.
    auto server = serveNewerRelease();
    ASSERT_TRUE (server->isRunning()) << server->getError();

    EditorOnProcessor e;
    waitForUpdateCheck (e.processor);
    ASSERT_TRUE (e.processor.getUpdateChecker().isUpdateAvailable());

    auto& link = e.updateLink();
    EXPECT_TRUE (link.isVisible());
    EXPECT_EQ (link.getBounds(), Rect (34, 180, 392, 20));
    // The notice pushes the texts up by 12: the title from 90 to 78, the description from 130 to
    // 118. The description then ends at 118 + 58 = 176, just above the link at 180.
    EXPECT_EQ (e.label (SOSTRA_PRODUCT_NAME).getBounds(), Rect (34, 78, 392, 36));
    EXPECT_EQ (e.label ("Hold notes across the loop point.\nDraw notes to the end of a looping clip.\nSostra keeps matching notes alive as the loop restarts.").getY(), 118);
    EXPECT_EQ (link.getButtonText(), "Update available - download Sostra");
    EXPECT_TRUE (regionContainsColour (e.snapshot(), link.getBounds(), juce::Colour (0xfff5bde6), 8));

    link.triggerClick();
    pumpMessages (50);
    EXPECT_EQ (e.browser.opened, juce::StringArray ("https://malvex.example/sostra/download"));
}

TEST_F (EditorTest, TheNoticeAppearsWhenACheckFinishesAfterTheEditorOpened)
{
    // Late enough that even a sanitized build has made the editor before the answer comes.
    auto server = serveNewerRelease (2500);
    ASSERT_TRUE (server->isRunning()) << server->getError();

    EditorOnProcessor e;
    EXPECT_FALSE (e.updateLink().isVisible());
    EXPECT_EQ (e.label (SOSTRA_PRODUCT_NAME).getY(), 90);

    EXPECT_TRUE (e.announcer.said.isEmpty());

    waitForUpdateCheck (e.processor);
    EXPECT_TRUE (e.updateLink().isVisible());
    EXPECT_EQ (e.label (SOSTRA_PRODUCT_NAME).getY(), 78);
    // Whoever does not see it hears it, once.
    EXPECT_EQ (e.announcer.said, juce::StringArray ("Update available - download Sostra"));

    // A window reopened once the update is known shows the notice as part of its content.
    e.processor.editorBeingDeleted (e.editor.get());
    // The new editor is created before reset destroys the old one, so the processor must already
    // have been told that the old one is going.
    e.editor.reset (dynamic_cast<TavreloEditor*> (e.processor.createEditor()));
    pumpMessages (50);
    EXPECT_TRUE (e.updateLink().isVisible());
    EXPECT_EQ (e.announcer.said.size(), 1) << e.announcer.said.joinIntoString (" | ");
}

TEST_F (EditorTest, AHostileDownloadAddressShowsNoNotice)
{
    auto server = LoopbackServer::forProductServices();
    // The raw string needs the `json` delimiter because the address ends in a bracket followed by
    // a quote, which would close a plain one early. Version 9.0.0 is high enough to count as an
    // update, so it is the address that keeps the notice away.
    server->route (SOSTRA_UPDATE_FEED_PATH,
                   { 200, R"json({"latest_version": "9.0.0", "download_url": "https://x.example/$(touch /tmp/pwned)"})json" });

    EditorOnProcessor e;
    // Without this wait a hidden link could simply mean that the answer had not arrived yet.
    waitForUpdateCheck (e.processor);
    EXPECT_FALSE (e.updateLink().isVisible());
    EXPECT_EQ (e.updateLink().getURL().toString (false), "");
}

//==============================================================================
TEST_F (EditorTest, ProjectSnapshotCarriesTheStateBlob)
{
    EditorOnProcessor e;
    const auto text = e.editor->makeProjectSnapshot();
    const auto snapshot = juce::JSON::parse (text);
    ASSERT_TRUE (snapshot.isObject()) << text;

    // The property set keeps the order in which members were parsed, so the loop below can check
    // the order in the text as well as the names.
    const auto& members = snapshot.getDynamicObject()->getProperties();
    const juce::StringArray expectedOrder { "format", "version", "plugin", "name", "description", "savedAt", "stateBase64" };
    ASSERT_EQ (members.size(), expectedOrder.size());

    for (int i = 0; i < members.size(); ++i)
        EXPECT_EQ (members.getName (i).toString(), expectedOrder[i]);

    EXPECT_EQ (snapshot["format"], juce::var ("malvex-plugin-project"));
    // Looks at the text because a parsed 1.0 would compare equal to 1. The comma pins the end of
    // the number.
    EXPECT_TRUE (text.contains ("\"version\": 1,")) << "the version is the integer 1";
    EXPECT_EQ (snapshot["plugin"], juce::var (SOSTRA_PRODUCT_NAME));
    EXPECT_EQ (snapshot["name"], juce::var ("Sostra Support Snapshot"));
    EXPECT_EQ (snapshot["description"], juce::var ("Optional in-app support snapshot"));
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto savedAt = snapshot["savedAt"].toString();
    EXPECT_LT (std::abs (juce::Time::getCurrentTime().toMilliseconds() - juce::Time::fromISO8601 (savedAt).toMilliseconds()), 5000)
        << savedAt;
    // Local time with milliseconds and the offset from UTC, or Z: 2026-03-14T09:26:05.250+01:00
    const juce::String shape ("dddd-dd-ddTdd:dd:dd.ddd");
    // In the shape, d stands for a digit and any other character for itself. The length is checked
    // first, so a short text fails without being indexed past its end.
    auto matchesShape = savedAt.length() >= shape.length();

    for (int i = 0; matchesShape && i < shape.length(); ++i)
        matchesShape = shape[i] == 'd' ? juce::CharacterFunctions::isDigit (savedAt[i]) : savedAt[i] == shape[i];

    // What follows the 23 characters of the shape. In "+01:00" that is six characters with the
    // colon at index 3.
    const auto offset = savedAt.substring (shape.length());
    EXPECT_TRUE (matchesShape) << savedAt;
    EXPECT_TRUE (offset == "Z" || (offset.length() == 6 && (offset[0] == '+' || offset[0] == '-') && offset[3] == ':')) << savedAt;

    juce::MemoryBlock blob, decoded;
    e.processor.getStateInformation (blob);
    ASSERT_TRUE (decoded.fromBase64Encoding (snapshot["stateBase64"].toString()));
    EXPECT_EQ (decoded, blob);

    // Switching off changes the state it carries; another snapshot of the same state differs in
    // its time only.
    e.processor.getValueTreeState().getParameter ("enabled")->setValueNotifyingHost (0.0f);
    const auto off = juce::JSON::parse (e.editor->makeProjectSnapshot());
    // Compares the blobs rather than whole snapshots, whose save times could differ even for equal
    // states.
    EXPECT_NE (off["stateBase64"], snapshot["stateBase64"]);
    e.processor.getValueTreeState().getParameter ("enabled")->setValueNotifyingHost (1.0f);
    const auto again = juce::JSON::parse (e.editor->makeProjectSnapshot());
    EXPECT_EQ (again["stateBase64"], snapshot["stateBase64"]);
}
