// The "Help & Privacy" overlay driven as a user would: clicks and keys on its real controls,
// rendered snapshots probed at points away from text, and the addresses its links would open.

#include "SostraHelpDialog.h"

#include "SostraBuildConfig.h"
#include "support/RecordingBrowser.h"
#include "TelemetryClient.h"
#include "devsupport/Clicks.h"
#include "support/DesignColours.h"
#include "devsupport/MessagePump.h"
#include "support/HeadlessWindow.h"

#include "support/ComponentProbes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
const juce::Colour updateHeadline { 0xffffe6fa };

template <typename ButtonType>
ButtonType& buttonWithText (juce::Component& root, const juce::String& text)
{
    auto* button = findIn<ButtonType> (root, [&] (ButtonType& b) { return b.getButtonText() == text; });

    if (button == nullptr)
        throw std::runtime_error (("no button \"" + text + "\"").toStdString());

    return *button;
}

juce::Viewport& viewportOf (juce::Component& root)
{
    auto* viewport = findIn<juce::Viewport> (root, [] (juce::Viewport&) { return true; });

    if (viewport == nullptr)
        throw std::runtime_error ("no viewport");

    return *viewport;
}

bool regionHasColour (const juce::Image& image, juce::Rectangle<int> region, juce::Colour colour, int tolerance)
{
    region = region.getIntersection (image.getBounds());

    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            if (colourNear (image.getPixelAt (x, y), colour, tolerance))
                return true;

    return false;
}

/** A pixel on a frame drawn at half-unit offsets: half covered by the fill, all by the outline. */
juce::Colour edgeOver (juce::Colour beneath, juce::Colour fill, juce::Colour outline)
{
    return beneath.overlaidWith (fill.withMultipliedAlpha (0.5f)).overlaidWith (outline);
}

bool sameImage (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

/** The height the consent paragraph needs, wrapped in the text column. */
int consentBlockHeight (int columnWidth)
{
    juce::AttributedString text;
    text.setText (malvex::TelemetryClient::getConsentText());
    text.setFont (juce::Font (juce::FontOptions (14.0f, juce::Font::plain)));
    text.setJustification (juce::Justification::topLeft);

    juce::TextLayout layout;
    layout.createLayout (text, (float) columnWidth);
    return juce::jmax (68, (int) std::ceil (layout.getHeight()) + 2);
}

class HelpDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dialog.setBounds (0, 0, 460, 330);
        dialog.setVisible (true);
    }

    /** Where a control of the scrolling body appears in the dialog. */
    juce::Point<int> inDialog (juce::Component& bodyChild, int x, int y)
    {
        return dialog.getLocalPoint (&bodyChild, juce::Point<int> (x, y));
    }

    juce::TextButton& closeButton() { return buttonWithText<juce::TextButton> (dialog, "Close"); }
    juce::ToggleButton& usageToggle() { return buttonWithText<juce::ToggleButton> (dialog, "Help improve Sostra"); }
    juce::HyperlinkButton& link (const juce::String& text) { return buttonWithText<juce::HyperlinkButton> (dialog, text); }
    juce::Component& body() { return *viewportOf (dialog).getViewedComponent(); }

    RecordingBrowser browser;
    SostraHelpDialog dialog { browser };
    juce::StringArray& opened = browser.opened;
};
} // namespace

//==============================================================================
TEST_F (HelpDialogTest, HeaderControlsAndViewportFollowTheDialogSize)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> close, viewport;
        int bodyWidth;
    };

    const Case cases[] = {
        { 460, 330, { 325, 38, 70, 27 }, { 42, 79, 376, 189 }, 370 },
        { 600, 400, { 465, 73, 70, 27 }, { 42, 114, 516, 189 }, 510 },
        // Narrower than the button: the button shrinks to nothing instead of sliding off the left.
        { 100, 100, { 65, -77, 0, 27 }, { 42, -36, 16, 189 }, 10 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        dialog.setSize (c.width, c.height);

        EXPECT_EQ (closeButton().getBounds(), c.close);
        EXPECT_EQ (viewportOf (dialog).getBounds(), c.viewport);
        EXPECT_EQ (body().getWidth(), c.bodyWidth);
    }
}

TEST_F (HelpDialogTest, BodyIsLaidOutTopDownAndMovesDownForAnUpdate)
{
    struct Case
    {
        const char* name;
        const char* version;
        const char* url;
        int shift;
        bool linkShown;
    };

    const Case cases[] = {
        { "no update", "", "", 0, false },
        { "address without a version", "", "https://example.com/sostra.zip", 0, false },
        { "padded version, no address", "  1.2.0  ", "", 56, false },
        { "version and address", "1.2.0", "https://example.com/sostra.zip", 56, true },
    };

    const auto consent = consentBlockHeight (320);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        dialog.setUpdateInfo (c.version, c.url);

        const auto s = c.shift;
        auto& download = link ("Download update");

        EXPECT_EQ (download.isVisible(), c.linkShown);
        EXPECT_EQ (download.getBounds(), c.linkShown ? juce::Rectangle<int> (217, 22, 128, 24) : juce::Rectangle<int>());

        EXPECT_EQ (usageToggle().getBounds(), juce::Rectangle<int> (25, 44 + s, 320, 22));
        EXPECT_EQ (link ("Terms & Privacy").getBounds(), juce::Rectangle<int> (25, 76 + consent + s, 140, 24));
        EXPECT_EQ (link ("View notices").getBounds(), juce::Rectangle<int> (25, 172 + consent + s, 110, 24));
        EXPECT_EQ (body().getHeight(), 214 + consent + s);
    }

    // Clearing the update brings everything back up.
    dialog.setUpdateInfo ({}, {});
    EXPECT_EQ (usageToggle().getY(), 44);
    EXPECT_FALSE (link ("Download update").isVisible());
}

TEST_F (HelpDialogTest, AVeryNarrowDialogStopsTheBodyAt400)
{
    // The consent text wraps into a very tall block at this width and uses up the column.
    dialog.setSize (150, 330);

    EXPECT_EQ (usageToggle().getBounds(), juce::Rectangle<int> (25, 44, 10, 22));
    EXPECT_EQ (link ("Terms & Privacy").getBounds(), juce::Rectangle<int> (25, 400, 10, 0));
    EXPECT_EQ (link ("View notices").getBounds(), juce::Rectangle<int> (25, 400, 10, 0));
    EXPECT_EQ (body().getBounds().getHeight(), 400);

    // Too narrow for any text column at all: nothing fails.
    dialog.setSize (60, 40);
    EXPECT_EQ (usageToggle().getWidth(), 0);
    const auto image = snapshotOf (dialog);
    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 60, 40));
    EXPECT_GT (image.getPixelAt (1, 1).getAlpha(), 0) << "the backdrop is still drawn";
}

//==============================================================================
TEST_F (HelpDialogTest, PaintsBackdropPanelHeaderFooterAndBorder)
{
    const auto image = snapshotOf (dialog);

    EXPECT_TRUE (colourNear (image.getPixelAt (10, 10), design::backdrop, 2));
    EXPECT_TRUE (colourNear (image.getPixelAt (450, 320), design::backdrop, 2));

    // The panel's border is 2 thick around (40, 24, 380, 282), so its middle pixels are solid.
    EXPECT_TRUE (colourNear (image.getPixelAt (40, 150), design::outline, 2));
    EXPECT_TRUE (colourNear (image.getPixelAt (419, 150), design::outline, 2));
    EXPECT_TRUE (colourNear (image.getPixelAt (200, 24), design::outline, 2));
    EXPECT_TRUE (colourNear (image.getPixelAt (200, 305), design::outline, 2));
    EXPECT_TRUE (colourNear (image.getPixelAt (37, 150), design::backdrop, 2));
    EXPECT_TRUE (colourNear (image.getPixelAt (422, 150), design::backdrop, 2));
    EXPECT_TRUE (colourNear (image.getPixelAt (200, 308), design::backdrop, 2));

    // Header down to y 79, then the body on the panel colour, then the footer from y 268.
    EXPECT_TRUE (colourNear (image.getPixelAt (50, 30), design::panelFill, 2));
    EXPECT_TRUE (colourNear (image.getPixelAt (50, 77), design::panelFill, 2));
    EXPECT_TRUE (colourNear (image.getPixelAt (50, 81), design::windowFill, 2));
    EXPECT_TRUE (colourNear (image.getPixelAt (50, 200), design::windowFill, 2));
    EXPECT_TRUE (colourNear (image.getPixelAt (50, 285), design::windowFill.overlaidWith (juce::Colour (0xb824273a)), 2));

    // The divider between body and footer: a 1-unit line centred on y 268 (probed right of the
    // text column and left of the version).
    const auto footer = design::windowFill.overlaidWith (juce::Colour (0xb824273a));
    const auto divider = juce::Colour (0x615b6078);
    EXPECT_TRUE (colourNear (image.getPixelAt (400, 268), footer.overlaidWith (divider.withMultipliedAlpha (0.5f)), 3));
    EXPECT_TRUE (colourNear (image.getPixelAt (400, 267), design::windowFill.overlaidWith (divider.withMultipliedAlpha (0.5f)), 3));
}

TEST_F (HelpDialogTest, TheScrollBarIsAlwaysShownAndTheBodyScrolls)
{
    auto& viewport = viewportOf (dialog);

    EXPECT_TRUE (viewport.getVerticalScrollBar().isVisible());
    EXPECT_FALSE (viewport.getHorizontalScrollBar().isVisible());

    // The thumb (6 wide, 1 in from each side) at the top of the track on the right of the viewport.
    const auto image = snapshotOf (dialog);
    EXPECT_TRUE (colourNear (image.getPixelAt (415, 90), design::windowFill.overlaidWith (juce::Colour (0xb8a5adcb)), 3));

    // Scrolling to the end brings the last link into view; closing keeps the position.
    viewport.setViewPosition (0, 10000);
    const auto& notices = link ("View notices");
    EXPECT_TRUE (viewport.getViewArea().contains (notices.getBounds()));

    click (closeButton());
    dialog.setVisible (false);
    dialog.setVisible (true);
    EXPECT_TRUE (viewport.getViewArea().contains (notices.getBounds()));
}

TEST_F (HelpDialogTest, WhatAFocusChangeRedrawsLeavesTheWindowAsAWholeDrawingOfIt)
{
    // The window shows its last frame with the areas asked for since drawn over it, in one
    // drawing clipped to them; the focus listeners hear of a change only after it, as when a
    // click opens the dialog and the first frame comes between.
    HeadlessContent content;
    content.addToDesktop (0);
    content.setVisible (true);
    content.addAndMakeVisible (dialog);
    pumpMessages (50);

    auto& peer = dynamic_cast<HeadlessPeer&> (*content.getPeer());
    auto& viewport = viewportOf (dialog);

    const std::pair<const char*, juce::Component*> focusOrder[] { { "Close", &closeButton() },
                                                                  { "the body", &viewport },
                                                                  { "the usage box", &usageToggle() } };

    for (auto [name, focused] : focusOrder)
    {
        auto window = snapshotOf (content);
        peer.repainted.clear();
        focused->grabKeyboardFocus();
        ASSERT_TRUE (focused->hasKeyboardFocus (false));
        pumpMessages (50);
        ASSERT_FALSE (peer.repainted.isEmpty());

        // Nothing beneath the dialog draws here: what the areas held goes first.
        for (auto area : peer.repainted)
            window.clear (area);

        {
            juce::Graphics g (window);
            g.reduceClipRegion (peer.repainted);
            content.paintEntireComponent (g, false);
        }

        EXPECT_TRUE (sameImage (window, snapshotOf (content))) << "after the focus went to " << name
                                                               << " (redrawn: " << peer.repainted.getBounds().toString() << ")";
    }

    content.removeChildComponent (&dialog);
}

TEST_F (HelpDialogTest, TheUpdateSectionShowsTheTrimmedVersionAndClears)
{
    const auto headlineRows = [] { return juce::Rectangle<int> (67, 91, 320, 20); };

    dialog.setUpdateInfo ("1.2.0", "https://example.com/sostra.zip");
    const auto plain = snapshotOf (dialog);
    EXPECT_TRUE (regionHasColour (plain, headlineRows(), updateHeadline, 6));
    EXPECT_FALSE (regionHasColour (plain, headlineRows(), design::accent, 6));

    // Surrounding spaces never reach the screen; another version does.
    dialog.setUpdateInfo (" \t1.2.0  ", "https://example.com/sostra.zip");
    EXPECT_TRUE (sameImage (snapshotOf (dialog), plain));

    dialog.setUpdateInfo ("1.3.0", "https://example.com/sostra.zip");
    EXPECT_FALSE (sameImage (snapshotOf (dialog), plain));

    // Cleared: the "Privacy" heading is the first thing in the body again.
    dialog.setUpdateInfo ({}, {});
    const auto cleared = snapshotOf (dialog);
    EXPECT_FALSE (regionHasColour (cleared, viewportOf (dialog).getBounds(), updateHeadline, 6));
    EXPECT_TRUE (regionHasColour (cleared, headlineRows(), design::accent, 6));
}

TEST_F (HelpDialogTest, TheDownloadLinkTakesItsWidthFromTheUpdateTexts)
{
    // A version long enough to fill any width it is given.
    const juce::String version ("1.2.0-preview.20250101.1234567890.abcdefghij");

    // Headline columns right of the link's left edge (body x 217), where only the link may be.
    const auto linkColumns = juce::Rectangle<int> (42 + 217, 91, 128, 20);

    dialog.setUpdateInfo (version, {});
    EXPECT_TRUE (regionHasColour (snapshotOf (dialog), linkColumns, updateHeadline, 6));

    dialog.setUpdateInfo (version, "https://example.com/sostra.zip");
    const auto withLink = snapshotOf (dialog);
    EXPECT_FALSE (regionHasColour (withLink, linkColumns, updateHeadline, 6));
    EXPECT_TRUE (regionHasColour (withLink, linkColumns.withY (79 + 22).withHeight (24), juce::Colour (0xfff5bde6), 8));
}

//==============================================================================
TEST_F (HelpDialogTest, LinksOpenTheirAddressesThroughTheLauncher)
{
    dialog.setUpdateInfo ("1.2.0", "https://downloads.example.com/sostra/1.2.0.zip");

    const struct
    {
        const char* text;
        juce::String address;
    } cases[] = {
        { "Terms & Privacy", SOSTRA_WEBSITE_URL "/terms" },
        { "View notices", SOSTRA_WEBSITE_URL "/terms/#third-party-notices" },
        { "Download update", "https://downloads.example.com/sostra/1.2.0.zip" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        opened.clear();
        click (link (c.text));
        EXPECT_EQ (opened, juce::StringArray (c.address));
    }

    // Once the update is cleared, its link has nothing left to open.
    dialog.setUpdateInfo ({}, {});
    opened.clear();
    click (link ("Download update"));
    EXPECT_TRUE (opened.isEmpty());
}

TEST_F (HelpDialogTest, ClickingTheUsageBoxReportsTheNewStateAndTheSetterIsSilent)
{
    juce::Array<bool> reported;
    dialog.onUsageDataChanged = [&] (bool on) { reported.add (on); };

    auto& box = usageToggle();
    EXPECT_TRUE (box.getToggleState()); // ticked until the owner applies the recorded consent
    EXPECT_EQ (box.getTooltip(), malvex::TelemetryClient::getConsentText());

    click (box);
    EXPECT_FALSE (box.getToggleState());
    click (box);
    EXPECT_TRUE (box.getToggleState());
    EXPECT_EQ (reported, juce::Array<bool> ({ false, true }));

    dialog.setUsageDataEnabled (false);
    EXPECT_FALSE (box.getToggleState());
    dialog.setUsageDataEnabled (true);
    EXPECT_TRUE (box.getToggleState());
    EXPECT_EQ (reported.size(), 2);

    // Without a listener the box still flips and nothing else happens.
    dialog.onUsageDataChanged = nullptr;
    click (box);
    EXPECT_FALSE (box.getToggleState());
}

TEST_F (HelpDialogTest, CloseAndEscapeCallOnClose)
{
    int closes = 0;
    dialog.onClose = [&] { ++closes; };

    click (closeButton());
    EXPECT_EQ (closes, 1);

    // Escape closes it as "Close" does, for whoever works from the keyboard; other keys are not
    // the dialog's.
    const juce::KeyPress escape (juce::KeyPress::escapeKey);
    EXPECT_TRUE (dialog.keyPressed (escape));
    EXPECT_EQ (closes, 2);
    EXPECT_FALSE (dialog.keyPressed (juce::KeyPress ('a', {}, 'a')));
    EXPECT_EQ (closes, 2);

    dialog.onClose = nullptr;
    click (closeButton());
    EXPECT_TRUE (dialog.keyPressed (escape)) << "Escape reaches the editor beneath when no one listens";
    EXPECT_EQ (closes, 2);
}

TEST_F (HelpDialogTest, TheBackdropKeepsClicksFromTheEditorBeneath)
{
    juce::Component editorContent;
    editorContent.setSize (460, 330);
    editorContent.setVisible (true);

    juce::TextButton beneath ("beneath");
    editorContent.addAndMakeVisible (beneath);
    beneath.setBounds (5, 5, 30, 30);
    editorContent.addAndMakeVisible (dialog);

    EXPECT_EQ (editorContent.getComponentAt (10, 10), &dialog);

    // Inside the panel the body's controls still get their clicks.
    auto& box = usageToggle();
    const auto onBox = inDialog (box, 5, 11);
    EXPECT_EQ (editorContent.getComponentAt (onBox), &box);

    editorContent.removeChildComponent (&dialog);
}

//==============================================================================
TEST_F (HelpDialogTest, CloseButtonBlendsTowardTheHoverColourAndDimsWhenDisabled)
{
    const juce::Colour base (0xff24273a), target (0xff30364a);
    const auto hovered = base.interpolatedWith (target, 0.7f);
    const auto pressed = hovered.interpolatedWith (target, 0.9f);

    const ButtonStateLook cases[] = {
        { "at rest", juce::Button::buttonNormal, true, base, 0x615b6078 },
        { "hovered", juce::Button::buttonOver, true, hovered, 0x9e5b6078 },
        { "pressed and hovered", juce::Button::buttonDown, true, pressed, 0x9e5b6078 },
        { "disabled", juce::Button::buttonNormal, false, base.withMultipliedAlpha (0.5f), 0x615b6078 },
    };

    // Pressing blends twice: further toward the target than one blend by 0.9 would go.
    ASSERT_NE (pressed, base.interpolatedWith (target, 0.9f));

    auto& button = closeButton();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        button.setEnabled (c.enabled);
        button.setState (c.state);

        const auto image = snapshotOf (dialog);
        const auto interior = inDialog (button, 4, 13);
        const auto topEdge = inDialog (button, 35, 0);
        const auto leftEdge = inDialog (button, 0, 13);

        // An opaque fill lands exactly: the two blends differ from one by a single step.
        EXPECT_TRUE (colourNear (image.getPixelAt (interior.x, interior.y), design::panelFill.overlaidWith (c.fill),
                                 c.enabled ? 0 : 2));
        EXPECT_TRUE (colourNear (image.getPixelAt (topEdge.x, topEdge.y), edgeOver (design::panelFill, c.fill, juce::Colour (c.outline)), 3));
        EXPECT_TRUE (colourNear (image.getPixelAt (leftEdge.x, leftEdge.y), edgeOver (design::panelFill, c.fill, juce::Colour (c.outline)), 3));
    }
}

TEST_F (HelpDialogTest, UsageBoxFillOutlineAndTickFollowItsState)
{
    const struct
    {
        const char* name;
        bool ticked;
        juce::Button::ButtonState state;
        juce::uint32 fill, outline;
    } cases[] = {
        { "unticked", false, juce::Button::buttonNormal, 0xb824273a, 0x945b6078 },
        { "unticked, pressed", false, juce::Button::buttonDown, 0xb824273a, 0xbd8bd5ca },
        { "ticked", true, juce::Button::buttonNormal, 0x528bd5ca, 0x945b6078 },
        { "ticked, hovered", true, juce::Button::buttonOver, 0x528bd5ca, 0xbd8bd5ca },
        { "ticked, pressed", true, juce::Button::buttonDown, 0x6b8bd5ca, 0xbd8bd5ca },
    };

    auto& box = usageToggle();
    const juce::Colour tick (0xfff4f7ff);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        dialog.setUsageDataEnabled (c.ticked);
        box.setState (c.state);

        const auto image = snapshotOf (dialog);
        const auto fill = juce::Colour (c.fill);

        // The 16 × 16 box sits at (0.5, 3) in the 22-high switch: its left outline fills pixel
        // column 0, its bottom outline straddles rows 18 and 19.
        const auto inside = inDialog (box, 3, 16);
        const auto leftEdge = inDialog (box, 0, 11);
        const auto bottomEdge = inDialog (box, 8, 19);
        EXPECT_TRUE (colourNear (image.getPixelAt (inside.x, inside.y), design::windowFill.overlaidWith (fill), 2));
        EXPECT_TRUE (colourNear (image.getPixelAt (leftEdge.x, leftEdge.y), edgeOver (design::windowFill, fill, juce::Colour (c.outline)), 3));
        EXPECT_TRUE (colourNear (image.getPixelAt (bottomEdge.x, bottomEdge.y),
                                 design::windowFill.overlaidWith (juce::Colour (c.outline).withMultipliedAlpha (0.5f)), 3));

        // Where the tick's long stroke crosses the box, and nowhere when unticked.
        const auto tickArea = juce::Rectangle<int> (inDialog (box, 2, 5), inDialog (box, 15, 19));
        EXPECT_EQ (regionHasColour (image, tickArea, tick, 6), c.ticked);
        const auto onStroke = inDialog (box, 10, 10);
        EXPECT_EQ (colourNear (image.getPixelAt (onStroke.x, onStroke.y), tick, 12), c.ticked);
    }
}

TEST_F (HelpDialogTest, LinksTurnCyanUnderTheMouseAndFadeWhenDisabled)
{
    const struct
    {
        const char* name;
        juce::Button::ButtonState state;
        bool enabled;
        juce::uint32 colour;
    } cases[] = {
        { "at rest", juce::Button::buttonNormal, true, 0xff8bd5ca },
        { "hovered", juce::Button::buttonOver, true, 0xe039c5cf },
        { "pressed", juce::Button::buttonDown, true, 0xf239c5cf },
        { "disabled", juce::Button::buttonNormal, false, 0x668bd5ca },
        { "disabled, hovered", juce::Button::buttonOver, false, 0x5a39c5cf },
    };

    for (const auto* text : { "Terms & Privacy", "View notices" })
    {
        auto& l = link (text);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (text) + ", " + c.name);
            l.setEnabled (c.enabled);
            l.setState (c.state);

            // Drawn alone on a transparent image: the most covered pixel of its text carries the colour.
            EXPECT_TRUE (colourNear (strongestPixel (snapshotOf (l)), juce::Colour (c.colour), 2));
        }
    }
}
