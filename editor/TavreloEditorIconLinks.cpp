#include "TavreloEditor.h"

#include "FocusRing.h"
#include "MalvexLook.h"

namespace
{
// The icons are drawn in a neutral grey; the editor shows them in its primary text colour,
// and a shade brighter while the pointer is over them or they are pressed.
constexpr juce::uint32 iconSourceColour = 0xff9aa3a3;
constexpr juce::uint32 iconColour = 0xffcad3f5;
constexpr juce::uint32 iconHoverColour = 0xfff4f7ff;

constexpr int iconEdgeIndent = 2;
} // namespace

//==============================================================================
TavreloEditor::LinkDrawableButton::LinkDrawableButton (const juce::String& componentName)
    : juce::DrawableButton (componentName, juce::DrawableButton::ImageFitted)
{
}

void TavreloEditor::LinkDrawableButton::configure (const char* svgText, const juce::String& tooltip,
                                                   malvex::Browser& browserToOpenIn, const juce::String& address)
{
    setTooltip (tooltip);
    // A screen reader names the link by what it does, not by its icon.
    setTitle (tooltip);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setEdgeIndent (iconEdgeIndent);

    // A broken icon only costs the picture: the link keeps its tip, cursor and action.
    if (auto svg = juce::XmlDocument (juce::String (svgText)).getDocumentElement())
    {
        if (auto normal = juce::Drawable::createFromSVG (*svg))
        {
            normal->replaceColour (juce::Colour (iconSourceColour), juce::Colour (iconColour));

            auto hover = normal->createCopy();
            hover->replaceColour (juce::Colour (iconColour), juce::Colour (iconHoverColour));

            setImages (normal.get(), hover.get(), hover.get());
        }
    }

    // The action keeps its own copy of the address, so it does not depend on the caller's string.
    onClick = [&browserToOpenIn, address] { browserToOpenIn.open (juce::URL (address)); };
}

juce::MouseCursor TavreloEditor::LinkDrawableButton::getMouseCursor()
{
    return juce::MouseCursor::PointingHandCursor;
}

void TavreloEditor::LinkDrawableButton::paintOverChildren (juce::Graphics& g)
{
    // The icon keeps clear of the edge (its indent), so the ring frames it without touching it.
    if (malvex::FocusRing::isShownOn (*this))
        malvex::look::drawFocusRing (g, malvex::look::pixelCentredBounds (*this), 4.0f);
}

//==============================================================================
TavreloEditor::IconTooltipWindow::IconTooltipWindow (juce::Component* parent)
    : juce::TooltipWindow (parent, 700)
{
}

TavreloEditor::IconTooltipWindow::~IconTooltipWindow()
{
    iconComponents.clear();
}

void TavreloEditor::IconTooltipWindow::addIcon (juce::Component* icon)
{
    iconComponents.add (icon);
}

juce::String TavreloEditor::IconTooltipWindow::getTipFor (juce::Component& c)
{
    for (auto* icon : iconComponents)
    {
        for (auto* comp = &c; comp != nullptr; comp = comp->getParentComponent())
        {
            // Whatever part of an icon is under the pointer, the tip is the icon's own. JUCE's
            // default decides whether a tip may show at all (process in front or window embedded
            // in the front application, no mouse button down, not blocked by a modal component),
            // so it is asked about the icon rather than about the part under the pointer.
            if (comp == icon)
                return juce::TooltipWindow::getTipFor (*icon);
        }
    }

    return {};
}
