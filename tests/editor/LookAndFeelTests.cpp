// The looks of the editor's switch, re-arm and help buttons, rendered and probed at points away
// from their text, and where the icon tooltips are placed.

#include "TavreloEditor.h"

#include "support/ComponentProbes.h"
#include "support/DesignColours.h"

#include <gtest/gtest.h>

namespace
{

/** The "Enabled" switch (96 × 38) or the "Re-arm Notes" button (100 × 42), coloured as the
    editor colours them.
*/
std::unique_ptr<juce::TextButton> makeStateButton (bool isSwitch)
{
    auto button = std::make_unique<juce::TextButton> (isSwitch ? "Enabled" : "Re-arm Notes");
    // This flag, the text and the size are what set the two buttons apart. The cases below expect
    // a dot on the switch alone, even when the re-arm button's toggle state is on.
    button->setClickingTogglesState (isSwitch);
    button->setColour (juce::TextButton::buttonColourId, design::controlFill);
    button->setColour (juce::TextButton::buttonOnColourId, design::accent);
    // Both states get the same text colour here, so a test that must tell them apart has to set
    // its own pair first.
    button->setColour (juce::TextButton::textColourOnId, design::accent);
    button->setColour (juce::TextButton::textColourOffId, design::accent);
    button->setSize (isSwitch ? 96 : 100, isSwitch ? 38 : 42);
    return button;
}

std::unique_ptr<juce::TextButton> makeHelpButton()
{
    auto button = std::make_unique<juce::TextButton> ("?");
    // The alpha here is 0xa3, while the fill test expects 0xb8 on the painted face, so a
    // look-and-feel that simply passed this alpha through would not match.
    button->setColour (juce::TextButton::buttonColourId, juce::Colour (0xa324273a));
    button->setColour (juce::TextButton::textColourOffId, design::text);
    button->setSize (26, 26);
    return button;
}

// Selects what render paints. Face and dot probes leave the text out, and text probes leave the
// face out, so neither can colour the other's pixels.
enum class Layer
{
    background,
    text,
    both
};

/** Paints the button with the look-and-feel into a transparent image, passing the colour that
    a TextButton passes when it paints itself.
*/
juce::Image render (juce::LookAndFeel& lookAndFeel, juce::TextButton& button,
                    bool hovered, bool down, Layer layer = Layer::both)
{
    // The last argument clears the image. Starting from full transparency lets a test read the
    // alpha of what was painted, not just its colour.
    juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    juce::Graphics g (image);

    if (layer != Layer::text)
    {
        const auto passed = button.findColour (button.getToggleState() ? juce::TextButton::buttonOnColourId
                                                                       : juce::TextButton::buttonColourId);
        // Hover and press go in as plain arguments, so no mouse or window is needed; toggle and
        // enabled state are set on the button itself before the call.
        lookAndFeel.drawButtonBackground (g, button, passed, hovered, down);
    }

    // Text goes on after the background, since the opposite order would cover it with the face.
    if (layer != Layer::background)
        lookAndFeel.drawButtonText (g, button, hovered, down);

    return image;
}

/** An edge pixel of a frame drawn at (0.5, 0.5, w - 1, h - 1): half of it is covered by the
    fill, all of it by the outline.
*/
juce::Colour edgePixel (juce::Colour fill, juce::Colour outline)
{
    // The fill must go down before the outline, as in the painted frame. With an opaque fill and
    // an outline of alpha 0xc2 (194), the half-covered pixel ends at an alpha of about 194 + 61 /
    // 2, or 224.
    return juce::Colours::transparentBlack.overlaidWith (fill.withMultipliedAlpha (0.5f)).overlaidWith (outline);
}

/** The columns where two renders of the same size differ. */
juce::Range<int> differingColumns (const juce::Image& a, const juce::Image& b)
{
    // These starting values lie outside the image on opposite sides, so if no pixel differs, last
    // stays below first and the result is an empty range.
    int first = a.getWidth(), last = -1;

    for (int y = 0; y < a.getHeight(); ++y)
    {
        for (int x = 0; x < a.getWidth(); ++x)
        {
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
            {
                first = juce::jmin (first, x);
                last = juce::jmax (last, x);
            }
        }
    }

    // The end is exclusive: differences in columns 12 to 87 give the range 12 to 88. Both images
    // must have the same size, because the loops take their limits from the first.
    return last < first ? juce::Range<int>() : juce::Range<int> (first, last + 1);
}
} // namespace

//==============================================================================
TEST (EditorLookAndFeelStateButtons, FaceOutlineAndDotFollowTheButtonState)
{
    enum class Dot
    {
        none,
        filled,
        hollow
    };

    // One combination of states with the ARGB face and outline it should produce. The alpha counts
    // as well: it is how a disabled face is told from an enabled one.
    struct Case
    {
        const char* name;
        bool isSwitch, on, enabled, hovered, down;
        juce::uint32 face, outline;
        Dot dot;
    };

    // The rows pin down which state drives what. Press wins over hover for the face, disabling
    // halves the face's alpha but leaves the outline alone, and the outline's alpha follows the
    // toggle state on both kinds of button.
    const Case cases[] = {
        { "switch on", true, true, true, false, false, 0xff24273a, 0xc28bd5ca, Dot::filled },
        { "switch off", true, false, true, false, false, 0xff24273a, 0x858bd5ca, Dot::hollow },
        { "switch hovered", true, false, true, true, false, 0xff30364a, 0x858bd5ca, Dot::hollow },
        { "switch pressed", true, true, true, false, true, 0xff373d50, 0xc28bd5ca, Dot::filled },
        { "switch pressed and hovered", true, true, true, true, true, 0xff373d50, 0xc28bd5ca, Dot::filled },
        { "switch disabled on", true, true, false, false, false, 0x8024273a, 0xc28bd5ca, Dot::filled },
        { "switch disabled off", true, false, false, false, false, 0x8024273a, 0x858bd5ca, Dot::hollow },
        { "re-arm at rest", false, false, true, false, false, 0xff24273a, 0x858bd5ca, Dot::none },
        { "re-arm hovered", false, false, true, true, false, 0xff30364a, 0x858bd5ca, Dot::none },
        { "re-arm pressed", false, false, true, true, true, 0xff373d50, 0x858bd5ca, Dot::none },
        { "re-arm with its state on", false, true, true, false, false, 0xff24273a, 0xc28bd5ca, Dot::none },
    };

    TavreloEditor::EnabledButtonLookAndFeel lookAndFeel;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto button = makeStateButton (c.isSwitch);
        button->setToggleState (c.on, juce::dontSendNotification);
        button->setEnabled (c.enabled);

        const auto image = render (lookAndFeel, *button, c.hovered, c.down, Layer::background);
        const auto w = image.getWidth(), h = image.getHeight();
        const auto face = juce::Colour (c.face), outline = juce::Colour (c.outline);

        // Both face probes sit well inside the frame and away from the rounded corners. On the
        // switch, one lies above the dot and the other to its left.
        EXPECT_TRUE (colourNear (image.getPixelAt (w / 2, 5), face, 2));
        EXPECT_TRUE (colourNear (image.getPixelAt (5, h / 2), face, 2));

        // All four sides, so a frame that is too wide or too tall shows up on the right or bottom.
        const auto edge = edgePixel (face, outline);
        EXPECT_TRUE (colourNear (image.getPixelAt (0, h / 2), edge, 4));
        EXPECT_TRUE (colourNear (image.getPixelAt (w - 1, h / 2), edge, 4));
        EXPECT_TRUE (colourNear (image.getPixelAt (w / 2, 0), edge, 4));
        EXPECT_TRUE (colourNear (image.getPixelAt (w / 2, h - 1), edge, 4));

        // The thicker outline of a switched-on button reaches a tenth into the next pixel; the
        // thinner one stops at its edge.
        for (const auto inner : { image.getPixelAt (1, h / 2), image.getPixelAt (w / 2, 1) })
        {
            // Green is compared because face and accent differ strongly there: 0x27 against 0xd5.
            // A tenth of an outline at alpha 0xc2 raises an opaque resting face by about 13. On
            // the half-transparent disabled face the same outline weighs more, about 25, hence the
            // wide upper bound.
            const auto tint = inner.getGreen() - face.getGreen();

            if (c.on)
            {
                EXPECT_GE (tint, 3);
                EXPECT_LE (tint, 35);
            }
            else
            {
                EXPECT_TRUE (colourNear (inner, face, 2));
            }
        }

        // Where the dot sits on a switch of this size: (14, (h - 1) / 2 + 0.5 - 4, 8, 8).
        const auto dotTop = (float) (h - 1) / 2.0f + 0.5f - 4.0f;
        // For the switch, h = 38 gives dotTop = 15 and centreY = 19, so the dot spans x 14 to 22
        // and y 15 to 23. The re-arm button, at h = 42, gives 17 and 21 and is probed there to
        // show that it has no dot.
        const auto centreY = (int) dotTop + 4;
        const auto centre = image.getPixelAt (18, centreY);

        // These two pixels lie just outside the dot, three columns to its left and two rows above,
        // so a dot that is too large or shifted that way is caught.
        EXPECT_TRUE (colourNear (image.getPixelAt (11, centreY), face, 2));
        EXPECT_TRUE (colourNear (image.getPixelAt (18, (int) dotTop - 2), face, 2));

        switch (c.dot)
        {
            case Dot::filled:
                // The disabled switch that is on comes through here too, so its dot must keep the
                // full accent although its face is dimmed.
                EXPECT_TRUE (colourNear (centre, design::accent, 1));
                // This pixel and the next lie one pixel inside the dot's left and top edges, which
                // shows that it reaches its full size and is not merely a smaller spot at the
                // centre.
                EXPECT_TRUE (colourNear (image.getPixelAt (15, centreY), design::accent, 1));
                EXPECT_TRUE (colourNear (image.getPixelAt (18, (int) dotTop + 1), design::accent, 1));
                break;

            case Dot::hollow:
            {
                EXPECT_TRUE (colourNear (centre, face, 2));

                // The ring's left edge half covers this pixel: tinted by a translucent accent,
                // not by an opaque one.
                const auto ringTint = image.getPixelAt (14, centreY).getGreen() - face.getGreen();
                EXPECT_GT (ringTint, 25);
                EXPECT_LT (ringTint, 90);
                break;
            }

            case Dot::none:
                EXPECT_TRUE (colourNear (centre, face, 2));
                // This is the pixel a ring's left edge would tint, so a hollow dot is caught here
                // even though its centre looks like the face.
                EXPECT_TRUE (colourNear (image.getPixelAt (14, centreY), face, 2));
                break;
        }
    }
}

TEST (EditorLookAndFeelStateButtons, TextStaysInItsAreaClearOfTheDot)
{
    struct Case
    {
        const char* name;
        bool isSwitch;
        int areaLeft, areaRight;
    };

    // The switch's area starts 4 pixels after the dot ends at x = 22 and stops 12 before the right
    // edge, 96 - 12 = 84. The re-arm button has no dot to avoid, so it keeps 12 pixels on both
    // sides.
    const Case cases[] = {
        { "switch, right of the dot", true, 26, 84 },
        { "re-arm, full width", false, 12, 88 },
    };

    TavreloEditor::EnabledButtonLookAndFeel lookAndFeel;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto button = makeStateButton (c.isSwitch);
        const auto shapes = render (lookAndFeel, *button, false, false, Layer::background);
        const auto whole = render (lookAndFeel, *button, false, false, Layer::both);
        // Both renders have the same background, so the columns that differ are the ones the text
        // touches.
        const auto columns = differingColumns (shapes, whole);

        // At 15 units bold both texts all but fill their areas, so where the text starts and ends
        // shows where its area is.
        ASSERT_FALSE (columns.isEmpty());
        // One pixel of slack allows for soft glyph edges. Together with the two checks that
        // follow, this lets the switch's text start at columns 25 to 31 and its range end at 79 to
        // 85, so an area that is too small fails as well as one that is too large.
        EXPECT_GE (columns.getStart(), c.areaLeft - 1);
        EXPECT_LE (columns.getEnd(), c.areaRight + 1);
        EXPECT_LT (columns.getStart(), c.areaLeft + 6);
        EXPECT_GT (columns.getEnd(), c.areaRight - 6);
    }
}

TEST (EditorLookAndFeelStateButtons, TextColourFollowsStateAndHalvesWhenDisabled)
{
    // Distinct colours for the two states, which the editor happens to give the same colour.
    const juce::Colour onColour { 0xff8bd5ca }, offColour { 0xfff5bde6 };

    TavreloEditor::EnabledButtonLookAndFeel lookAndFeel;

    for (const auto on : { true, false })
    {
        SCOPED_TRACE (on ? "on" : "off");

        // Builds a new button for each call, so nothing carries over between the enabled and
        // disabled renders.
        const auto strongestText = [&] (bool enabled) {
            auto button = makeStateButton (true);
            button->setColour (juce::TextButton::textColourOnId, onColour);
            button->setColour (juce::TextButton::textColourOffId, offColour);
            button->setToggleState (on, juce::dontSendNotification);
            button->setEnabled (enabled);
            // Hover is passed as true to show that it does not alter the text colour. With no face
            // beneath, the pixel's alpha is that of the text alone.
            return strongestPixel (render (lookAndFeel, *button, true, false, Layer::text));
        };

        const auto expected = on ? onColour : offColour;
        const auto enabled = strongestText (true);
        const auto disabled = strongestText (false);

        // A faint pixel from a glyph's edge would carry too little colour to judge, so the test
        // stops here unless a nearly solid one was found.
        ASSERT_GT (enabled.getAlpha(), 200);
        EXPECT_TRUE (colourNear (enabled.withAlpha ((juce::uint8) 255), expected, 3));
        // The alpha is replaced so that just the red, green and blue are compared. The tolerance
        // is one wider than for enabled text because colours stored at half alpha lose some
        // precision.
        EXPECT_TRUE (colourNear (disabled.withAlpha ((juce::uint8) 255), expected, 4));
        // Relates the two alphas instead of fixing a value, since the strongest pixel depends on
        // the font: an enabled alpha of 240 asks for about 120 when disabled.
        EXPECT_NEAR (disabled.getAlpha(), enabled.getAlpha() * 128 / 255, 3);
    }
}

// The button's own enabled flag stays set here. The dimming must come from asking whether the
// component is effectively enabled, which in JUCE also takes its parents into account.
TEST (EditorLookAndFeelStateButtons, DisablingAParentDimsTheSwitch)
{
    TavreloEditor::EnabledButtonLookAndFeel lookAndFeel;
    juce::Component parent;
    auto button = makeStateButton (true);
    // The parent does not own the button. The button is declared later, so it is destroyed first
    // and takes itself out of a parent that still exists.
    parent.addAndMakeVisible (*button);
    parent.setEnabled (false);

    const auto image = render (lookAndFeel, *button, false, false, Layer::background);

    EXPECT_TRUE (colourNear (image.getPixelAt (48, 5), design::controlFill.withAlpha ((juce::uint8) 0x80), 2));
}

//==============================================================================
TEST (EditorLookAndFeelHelpButton, FillAndOutlineFollowHoverAndPress)
{
    // Must stay equal to the button colour set in makeHelpButton, because the expected fills are
    // worked out from it.
    const juce::Colour base { 0xa324273a };
    const auto hovered = base.interpolatedWith (design::accent, 0.14f);

    struct Case
    {
        const char* name;
        bool enabled, hovered, down;
        juce::Colour fillRgb;
        juce::uint32 outline;
    };

    // Press adds its blend on top of the hover blend instead of replacing it, and the outline's
    // alpha follows hover alone. The disabled rows expect the same colours as the enabled ones.
    const Case cases[] = {
        { "at rest", true, false, false, base, 0x858bd5ca },
        { "hovered", true, true, false, hovered, 0xd18bd5ca },
        { "pressed", true, true, true, hovered.interpolatedWith (design::accent, 0.24f), 0xd18bd5ca },
        { "pressed without hover", true, false, true, base.interpolatedWith (design::accent, 0.24f), 0x858bd5ca },
        { "disabled at rest", false, false, false, base, 0x858bd5ca },
        { "disabled hovered", false, true, false, hovered, 0xd18bd5ca },
    };

    TavreloEditor::HelpButtonLookAndFeel lookAndFeel;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto button = makeHelpButton();
        button->setEnabled (c.enabled);

        const auto image = render (lookAndFeel, *button, c.hovered, c.down, Layer::background);
        // Blending towards the accent also changes the alpha, so the expected fill takes only its
        // colour from the table and has alpha 0xb8 in each case.
        const auto fill = c.fillRgb.withAlpha ((juce::uint8) 0xb8);
        const auto edge = edgePixel (fill, juce::Colour (c.outline));

        EXPECT_TRUE (colourNear (image.getPixelAt (13, 4), fill, 2));
        EXPECT_TRUE (colourNear (image.getPixelAt (4, 13), fill, 2));
        EXPECT_TRUE (colourNear (image.getPixelAt (0, 13), edge, 4));
        EXPECT_TRUE (colourNear (image.getPixelAt (25, 13), edge, 4));
        EXPECT_TRUE (colourNear (image.getPixelAt (13, 0), edge, 4));
        EXPECT_TRUE (colourNear (image.getPixelAt (13, 25), edge, 4));

        // A 1.1 outline only grazes the next pixel in.
        const auto innerTint = image.getPixelAt (1, 13).getGreen() - fill.getGreen();
        // An outline 1.1 wide and centred on 0.5 reaches to 1.05, a twentieth of this pixel. The
        // accent is greener than the fill, so the outline can raise the value but not lower it.
        EXPECT_GE (innerTint, 0);
        EXPECT_LE (innerTint, 8);
    }

    // Hovering moves the fill towards the accent, not away from it.
    EXPECT_GT (hovered.getGreen(), base.getGreen() + 10);
}

TEST (EditorLookAndFeelHelpButton, TextKeepsItsColourInEveryState)
{
    TavreloEditor::HelpButtonLookAndFeel lookAndFeel;

    const auto strongestText = [&] (bool on, bool enabled, bool hovered, bool down) {
        auto button = makeHelpButton();
        // Gives the on state a different colour from the off state, so a look-and-feel that picked
        // it up would fail the comparison below.
        button->setColour (juce::TextButton::textColourOnId, design::accent);
        button->setToggleState (on, juce::dontSendNotification);
        button->setEnabled (enabled);
        return strongestPixel (render (lookAndFeel, *button, hovered, down, Layer::text));
    };

    const auto atRest = strongestText (false, true, false, false);

    ASSERT_GT (atRest.getAlpha(), 200);
    EXPECT_TRUE (colourNear (atRest.withAlpha ((juce::uint8) 255), design::text, 3));
    // Exact equality is fair because the same text is drawn at the same size each time. Unlike the
    // switch, this button keeps its text at full strength when disabled.
    EXPECT_EQ (strongestText (true, true, true, true), atRest);
    EXPECT_EQ (strongestText (false, false, false, false), atRest);
}

//==============================================================================
TEST (EditorLookAndFeelTooltip, CentresUnderThePointerInsideTheArea)
{
    // Where the tip should end up along one axis. For x, centred means the middle of the tip is at
    // the pointer; for y, it means the tip's top is 24 below the pointer.
    enum class Anchor
    {
        centred,
        areaStart,
        areaEnd
    };

    // A stock JUCE look-and-feel, used for measuring alone: in a huge area its bounds are not
    // limited, which leaves the natural size of the tip.
    juce::LookAndFeel_V4 reference;
    const auto naturalSize = [&] (const juce::String& tip) { return reference.getTooltipBounds (tip, {}, { 0, 0, 100000, 100000 }); };

    const juce::String shortTip ("Open Malvex website");

    // A tip that just wraps onto a second line, in whichever default font this machine has: words
    // are added until JUCE's own layout breaks the line.
    juce::String twoLineTip ("Release");
    for (const auto* word : { "Sostra's", "held", "notes", "so", "the", "next", "loop", "starts", "them", "again,", "and", "keep",
                              "every", "other", "note", "sounding", "exactly", "as", "it", "was", "before." })
    {
        // The tip is measured before another word is added, so the loop stops at the first text
        // that wraps. A height gain of more than 8 counts as a new line. If the words run out
        // first, the height check at the end of the test fails.
        if (naturalSize (twoLineTip).getHeight() > naturalSize (shortTip).getHeight() + 8)
            break;

        twoLineTip << " " << word;
    }

    const juce::String longTip ("Release Sostra's held notes so the next loop starts them again, "
                                "and keep every other note sounding exactly as it was before.");
    const juce::Rectangle<int> content (0, 0, 460, 330);

    struct Case
    {
        const char* name;
        juce::String tip;
        juce::Point<int> pointer;
        juce::Rectangle<int> area;
        Anchor x, y;
    };

    // In the bottom-edge row, 320 + 24 = 344 lies past 330, so the tip is pushed up to end at the
    // area's bottom. In the offset row, 10 + 24 = 34 lies above the area's top, so the tip starts
    // at 100.
    const Case cases[] = {
        { "pointer in the middle", shortTip, { 230, 120 }, content, Anchor::centred, Anchor::centred },
        { "two-line tip in the middle", twoLineTip, { 230, 120 }, content, Anchor::centred, Anchor::centred },
        { "pointer near the left edge", shortTip, { 20, 41 }, content, Anchor::areaStart, Anchor::centred },
        { "pointer near the right edge", shortTip, { 450, 41 }, content, Anchor::areaEnd, Anchor::centred },
        { "pointer near the bottom edge", shortTip, { 230, 320 }, content, Anchor::centred, Anchor::areaEnd },
        { "pointer above an offset area", shortTip, { 130, 10 }, { 30, 100, 300, 200 }, Anchor::centred, Anchor::areaStart },
        { "tip wider than the area", longTip, { 100, 20 }, { 10, 5, 200, 300 }, Anchor::areaStart, Anchor::centred },
        { "tip taller than the area", longTip, { 230, 20 }, { 0, 40, 460, 20 }, Anchor::centred, Anchor::areaStart },
    };

    TavreloEditor::EditorTooltipLookAndFeel lookAndFeel;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // JUCE's own placement sizes the tip from the same layout it draws; given room enough it
        // keeps that size.
        const auto natural = reference.getTooltipBounds (c.tip, {}, { 0, 0, 100000, 100000 });
        // A tip too big for the area is cut down to the area's size on that axis, so it fills the
        // axis and its start and end positions coincide. The other axis keeps its natural size.
        const auto w = juce::jmin (c.area.getWidth(), natural.getWidth());
        const auto h = juce::jmin (c.area.getHeight(), natural.getHeight());

        const auto placeAlong = [] (Anchor anchor, int centred, int start, int end) {
            return anchor == Anchor::centred ? centred : (anchor == Anchor::areaStart ? start : end);
        };

        const auto expected = juce::Rectangle<int> (placeAlong (c.x, c.pointer.x - w / 2, c.area.getX(), c.area.getRight() - w),
                                                    placeAlong (c.y, c.pointer.y + 24, c.area.getY(), c.area.getBottom() - h),
                                                    w, h);

        const auto bounds = lookAndFeel.getTooltipBounds (c.tip, c.pointer, c.area);

        EXPECT_EQ (bounds, expected) << bounds.toString() << " vs " << expected.toString();
        // Checked separately from the expected position, so a wrong anchor in the table cannot
        // hide a tip that leaves the area.
        EXPECT_TRUE (c.area.contains (bounds)) << bounds.toString();
    }

    // The cases above only mean something if the tips really are of these sizes.
    const auto longSize = reference.getTooltipBounds (longTip, {}, { 0, 0, 100000, 100000 });
    // The long tip must exceed the 200-wide area and the 20-high one, or the last two rows would
    // not test any shrinking.
    EXPECT_GT (longSize.getWidth(), 200);
    EXPECT_GT (longSize.getHeight(), 20);

    const auto shortSize = reference.getTooltipBounds (shortTip, {}, { 0, 0, 100000, 100000 });
    const auto twoLineSize = reference.getTooltipBounds (twoLineTip, {}, { 0, 0, 100000, 100000 });
    EXPECT_GT (twoLineSize.getHeight(), shortSize.getHeight() + 8);
    // With the pointer at x = 230 in an area 460 wide, a tip narrower than 380 leaves about 40
    // pixels free on each side, so the two-line row really tests centring and not the limit at an
    // edge.
    EXPECT_LT (twoLineSize.getWidth(), 380);
}
