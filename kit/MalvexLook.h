#pragma once

#include "FocusRing.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <optional>

/** The colours, fonts and small drawing helpers that every MALVEX window shares: the plug-in
    editor and the help, support and welcome dialogs are drawn in one palette.

    Each window keeps its own blend amounts, radii and sizes; what is drawn alike lives here and
    is handed those values.
*/
namespace malvex::look
{
/** The palette, darkest surfaces first. */
namespace colours
{
    /** The dimmed layer a dialog lays over the window beneath it. */
    inline const juce::Colour backdrop { 0xd8070911 };
    /** The editor's window and the dialogs' panels. */
    inline const juce::Colour windowFill { 0xff181926 };
    /** The editor's central panel and the dialogs' headers. */
    inline const juce::Colour panelFill { 0xff1e2030 };
    /** Controls in the editor and the dialogs' footers. */
    inline const juce::Colour controlFill { 0xff24273a };
    /** Secondary buttons and unticked boxes. */
    inline const juce::Colour buttonFill { 0xff2b3042 };
    /** What a control blends toward under the mouse. */
    inline const juce::Colour hoverFill { 0xff30364a };
    inline const juce::Colour divider { 0xff494d64 };
    inline const juce::Colour outline { 0xff5b6078 };
    inline const juce::Colour accent { 0xff8bd5ca };
    inline const juce::Colour linkHover { 0xff39c5cf };
    inline const juce::Colour text { 0xffcad3f5 };
    inline const juce::Colour mutedText { 0xffa5adcb };
    inline const juce::Colour errorText { 0xffed8796 };
    /** The update notice and the help dialog's download link. */
    inline const juce::Colour updateText { 0xfff5bde6 };
} // namespace colours

/** The product's font at `height`, plain or bold. */
inline juce::Font font (float height, bool bold = false)
{
    return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
}

/** Text in one font and colour, from the top left, with `lineSpacing` units added between lines. */
inline juce::AttributedString wrappingText (const juce::String& text, const juce::Font& font, juce::Colour colour, float lineSpacing)
{
    juce::AttributedString attributed;
    attributed.append (text, font, colour);
    attributed.setJustification (juce::Justification::topLeft);
    attributed.setLineSpacing (lineSpacing);
    return attributed;
}

/** The height, in whole units and at least one, that the text takes when wrapped at `width`. */
inline int measureTextHeight (const juce::String& text, int width, const juce::Font& font, float lineSpacing = 0.0f)
{
    juce::TextLayout layout;
    layout.createLayout (wrappingText (text, font, {}, lineSpacing), (float) width);
    return juce::jmax (1, (int) std::ceil (layout.getHeight()));
}

/** The text wrapped to the area's width. A layout draws every line even past its height: lines
    that do not fit the area are cut off, so that they never run over what lies below it.
*/
inline void drawWrappedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, const juce::Font& font,
                             juce::Colour colour, float lineSpacing = 0.0f)
{
    juce::TextLayout layout;
    layout.createLayout (wrappingText (text, font, colour, lineSpacing), (float) area.getWidth(), (float) area.getHeight());

    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (area);
    layout.draw (g, area.toFloat());
}

/** The component's area half a unit in from every edge, so that 1-unit outlines land on whole
    pixels at scale 1.
*/
inline juce::Rectangle<float> pixelCentredBounds (const juce::Component& c)
{
    return { 0.5f, 0.5f, (float) juce::jmax (0, c.getWidth() - 1), (float) juce::jmax (0, c.getHeight() - 1) };
}

/** The ring a control draws around `area` to show that it has the keyboard focus: the teal of
    the dialogs' own rings, one unit wide.
*/
inline void drawFocusRing (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize)
{
    g.setColour (colours::accent.withAlpha (0.82f));
    g.drawRoundedRectangle (area, cornerSize, 1.0f);
}

/** How one dialog draws its text buttons. Every dialog draws a rounded face in the button's
    colour with a 1-unit outline and its text centred on one line in bold; each dialog's buttons
    differ from the others' only in these values.
*/
struct DialogButtonLook
{
    /** The face: the button's colour blended toward `target` under the mouse, then again while
        pressed (a pressed button is also under the mouse, so it gets both blends).
    */
    struct Face
    {
        juce::Colour target;
        float hoverBlend;
        float downBlend;
        /** What a disabled face's alpha is multiplied by; 1 draws it as an enabled one. */
        float disabledAlpha;
    };

    struct Outline
    {
        juce::Colour resting;
        juce::Colour hovered;
        /** The outline of a button whose "isPrimary" property is true, in a dialog that marks
            its main button; it stays the same under the mouse.
        */
        std::optional<juce::Colour> primary;
    };

    /** The focus ring, drawn inside the outline. */
    struct Ring
    {
        enum class Shown
        {
            /** Whenever the button or a child of it has the keyboard focus. */
            whileFocused,
            /** Only while the button itself has the focus and the keyboard is in use, as the
                product's own controls show it (FocusRing).
            */
            whileKeyboardInUse
        };

        Shown shown;
        juce::Colour colour;
        float inset;
        float cornerSize;
    };

    struct Text
    {
        float height;
        /** Kept clear of the text on the left and on the right. */
        int sideMargin;
        /** What a disabled text's alpha is multiplied by; 1 draws it as an enabled one. */
        float disabledAlpha;
    };

    Face face;
    Outline outline;
    Ring ring;
    Text text;
};

/** Draws a dialog's text button, its face, outline and focus ring, as the look-and-feel's
    drawButtonBackground does.
*/
inline void drawDialogButtonBackground (juce::Graphics& g, juce::Button& button, juce::Colour colour, bool highlighted,
                                        bool down, const DialogButtonLook& look)
{
    auto fill = colour;

    if (highlighted)
        fill = fill.interpolatedWith (look.face.target, look.face.hoverBlend);

    if (down)
        fill = fill.interpolatedWith (look.face.target, look.face.downBlend);

    if (! button.isEnabled())
        fill = fill.withMultipliedAlpha (look.face.disabledAlpha);

    const auto bounds = pixelCentredBounds (button);

    g.setColour (fill);
    g.fillRoundedRectangle (bounds, 6.0f);

    const auto isPrimary = look.outline.primary.has_value()
                           && (bool) button.getProperties().getWithDefault ("isPrimary", false);

    g.setColour (isPrimary ? *look.outline.primary : (highlighted ? look.outline.hovered : look.outline.resting));
    g.drawRoundedRectangle (bounds, 6.0f, 1.0f);

    const auto ringShown = look.ring.shown == DialogButtonLook::Ring::Shown::whileFocused ? button.hasKeyboardFocus (true)
                                                                                          : FocusRing::isShownOn (button);

    if (ringShown)
    {
        g.setColour (look.ring.colour);
        g.drawRoundedRectangle (bounds.reduced (look.ring.inset), look.ring.cornerSize, 1.0f);
    }
}

/** Draws a dialog's button text, as the look-and-feel's drawButtonText does. */
inline void drawDialogButtonText (juce::Graphics& g, juce::TextButton& button, const DialogButtonLook& look)
{
    auto colour = button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                             : juce::TextButton::textColourOffId);

    if (! button.isEnabled())
        colour = colour.withMultipliedAlpha (look.text.disabledAlpha);

    g.setColour (colour);
    g.setFont (font (look.text.height, true));
    g.drawFittedText (button.getButtonText(), button.getLocalBounds().reduced (look.text.sideMargin, 0),
                      juce::Justification::centred, 1);
}

/** The tick drawn in a ticked 16-unit check box whose top left is at the box's origin. */
inline juce::Path tickIn (juce::Rectangle<float> box)
{
    juce::Path tick;
    tick.startNewSubPath (box.getX() + 3.0f, box.getY() + 7.5f);
    tick.lineTo (box.getX() + 6.5f, box.getY() + 11.8f);
    tick.lineTo (box.getX() + 12.4f, box.getY() + 3.2f);
    return tick;
}

/** A dialog's check box: a 16-unit rounded box centred in a 20-unit column at the left, ticked
    when on, its text after it in bold at `textHeight`, and a teal ring while it has the keyboard
    focus. A disabled box and its text are drawn dimmed.
*/
inline void drawCheckBox (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down, float textHeight)
{
    const auto enabled = button.isEnabled();
    const auto dimmed = [enabled] (juce::Colour c, float factor) { return enabled ? c : c.withMultipliedAlpha (factor); };

    auto area = button.getLocalBounds();
    const auto tickColumn = area.removeFromLeft (juce::jmin (20, area.getWidth()));

    const auto box = juce::Rectangle<int> (tickColumn.getX() + (tickColumn.getWidth() - 16) / 2,
                                           area.getY() + (area.getHeight() - 16) / 2,
                                           16, 16)
                         .toFloat()
                         .reduced (0.5f);

    auto fill = highlighted ? colours::hoverFill : colours::buttonFill;

    if (down)
        fill = fill.interpolatedWith (colours::accent, 0.14f);

    g.setColour (dimmed (fill, 0.5f));
    g.fillRoundedRectangle (box, 4.0f);

    g.setColour (dimmed (colours::outline, 0.5f));
    g.drawRoundedRectangle (box, 4.0f, 1.0f);

    if (button.getToggleState())
    {
        g.setColour (dimmed (colours::text, 0.5f));
        g.strokePath (tickIn (box), juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    g.setColour (dimmed (button.findColour (juce::ToggleButton::textColourId), 0.48f));
    g.setFont (font (textHeight, true));
    g.drawFittedText (button.getButtonText(), area.withTrimmedLeft (4), juce::Justification::centredLeft, 1);

    if (button.hasKeyboardFocus (true))
    {
        g.setColour (colours::accent.withAlpha (0.72f));
        g.drawRoundedRectangle (pixelCentredBounds (button), 4.0f, 1.0f);
    }
}
} // namespace malvex::look
