// The looks of the editor's own controls: the "Enabled" switch and "Re-arm Notes" button, the "?"
// help button, and where the icon tooltips appear.

#include "TavreloEditor.h"

#include "FocusRing.h"
#include "MalvexLook.h"

namespace
{
namespace Palette = malvex::look::colours;

constexpr float cornerSize = 6.0f;
constexpr float buttonFontHeight = 15.0f;

/** The keyboard's ring sits inside the frame, clear of an accent outline that would otherwise
    swallow it and of the switch's dot.
*/
void drawFocusRingInside (juce::Graphics& g, const juce::Button& button, juce::Rectangle<float> frame)
{
    if (malvex::FocusRing::isShownOn (button))
        malvex::look::drawFocusRing (g, frame.reduced (2.5f), cornerSize - 2.0f);
}

juce::Font buttonFont()
{
    return juce::Font (juce::FontOptions (buttonFontHeight, juce::Font::bold));
}

/** The switch's outline and indicator dot share this colour; the alpha is replaced, so a
    disabled switch keeps a clearly visible frame.
*/
juce::Colour outlineColourOf (const juce::Button& button, bool on)
{
    return on ? button.findColour (juce::TextButton::buttonOnColourId).withAlpha (0.76f)
              : button.findColour (juce::TextButton::textColourOffId).withAlpha (0.52f);
}
} // namespace

//==============================================================================
void TavreloEditor::EnabledButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                                    const juce::Colour&,
                                                                    bool shouldDrawButtonAsHighlighted,
                                                                    bool shouldDrawButtonAsDown)
{
    const auto on = button.getToggleState();
    const auto frame = malvex::look::pixelCentredBounds (button);

    auto face = button.findColour (juce::TextButton::buttonColourId);

    if (shouldDrawButtonAsDown)
        face = Palette::hoverFill.brighter (0.04f);
    else if (shouldDrawButtonAsHighlighted)
        face = Palette::hoverFill;

    if (! button.isEnabled())
        face = face.withMultipliedAlpha (0.5f);

    g.setColour (face);
    g.fillRoundedRectangle (frame, cornerSize);

    const auto outline = outlineColourOf (button, on);
    g.setColour (outline);
    g.drawRoundedRectangle (frame, cornerSize, on ? 1.2f : 1.0f);

    // Only a real switch shows its state as a dot; a momentary button has no state to show.
    if (button.getClickingTogglesState())
    {
        const auto dot = juce::Rectangle<float> (14.0f, frame.getHeight() / 2.0f + 0.5f - 4.0f, 8.0f, 8.0f);

        if (on)
        {
            g.setColour (outline.withAlpha ((juce::uint8) 255));
            g.fillEllipse (dot);
        }
        else
        {
            g.setColour (outline.withAlpha ((juce::uint8) 133));
            g.drawEllipse (dot, 1.0f);
        }
    }

    drawFocusRingInside (g, button, frame);
}

void TavreloEditor::EnabledButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button,
                                                              bool, bool)
{
    auto colour = button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                             : juce::TextButton::textColourOffId);

    if (! button.isEnabled())
        colour = colour.withMultipliedAlpha (0.5f);

    auto area = juce::Rectangle<int> (12, 0, juce::jmax (0, button.getWidth() - 24), button.getHeight());

    if (button.getClickingTogglesState())
        area.removeFromLeft (juce::jmin (14, area.getWidth()));

    g.setColour (colour);
    g.setFont (buttonFont());
    g.drawFittedText (button.getButtonText(), area, juce::Justification::centred, 1);
}

//==============================================================================
void TavreloEditor::HelpButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                                 const juce::Colour& backgroundColour,
                                                                 bool shouldDrawButtonAsHighlighted,
                                                                 bool shouldDrawButtonAsDown)
{
    auto base = backgroundColour;

    if (shouldDrawButtonAsHighlighted)
        base = base.interpolatedWith (Palette::accent, 0.14f);

    if (shouldDrawButtonAsDown)
        base = base.interpolatedWith (Palette::accent, 0.24f);

    const auto frame = malvex::look::pixelCentredBounds (button);

    // A fixed translucency, whatever the colour given, so the button always sits lightly on the panel.
    g.setColour (base.withAlpha ((juce::uint8) 0xb8));
    g.fillRoundedRectangle (frame, cornerSize);

    g.setColour (Palette::accent.withAlpha (shouldDrawButtonAsHighlighted ? 0.82f : 0.52f));
    g.drawRoundedRectangle (frame, cornerSize, 1.1f);

    drawFocusRingInside (g, button, frame);
}

void TavreloEditor::HelpButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setColour (button.findColour (juce::TextButton::textColourOffId));
    g.setFont (buttonFont());
    g.drawFittedText (button.getButtonText(),
                      juce::Rectangle<int> (2, 0, juce::jmax (0, button.getWidth() - 4), button.getHeight()),
                      juce::Justification::centred, 1);
}

//==============================================================================
juce::Rectangle<int> TavreloEditor::EditorTooltipLookAndFeel::getTooltipBounds (const juce::String& tipText,
                                                                                juce::Point<int> screenPos,
                                                                                juce::Rectangle<int> parentArea)
{
    // The same layout that LookAndFeel_V4::drawTooltip uses, so the window fits the drawn text.
    juce::AttributedString text;
    text.setJustification (juce::Justification::centred);
    text.append (tipText,
                 juce::FontOptions (13.0f, juce::Font::bold).withMetricsKind (getDefaultMetricsKind()),
                 findColour (juce::TooltipWindow::textColourId));

    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths (text, 400.0f);

    const auto w = juce::jmin (parentArea.getWidth(), (int) (layout.getWidth() + 14.0f));
    const auto h = juce::jmin (parentArea.getHeight(), (int) (layout.getHeight() + 6.0f));

    // Centred under the pointer and clear of the cursor, wherever the pointer is: the tips belong
    // to a row of icons near the top of the window.
    auto x = screenPos.x - w / 2;
    auto y = screenPos.y + 24;

    x = x < parentArea.getX() ? parentArea.getX()
                              : juce::jmin (x, parentArea.getX() + juce::jmax (0, parentArea.getWidth() - w));
    y = y < parentArea.getY() ? parentArea.getY()
                              : juce::jmin (y, parentArea.getY() + juce::jmax (0, parentArea.getHeight() - h));

    return { x, y, w, h };
}
