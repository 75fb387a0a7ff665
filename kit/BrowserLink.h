#pragma once

#include "Browser.h"
#include "FocusRing.h"
#include "MalvexLook.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace malvex
{
/**
    A hyperlink that opens its address through the Browser it was given, as every link of the
    product does, instead of straight in the system's browser as JUCE's own would. Windows that
    draw their links their own way derive their link buttons from it. Reached from the keyboard,
    it shows a ring around itself (FocusRing), however its text is drawn.
*/
class BrowserLink : public juce::HyperlinkButton
{
public:
    /** A link showing `text` that opens `address` in `browser`, which must outlive it. */
    BrowserLink (Browser& browserToUse, const juce::String& text, const juce::URL& address)
        : juce::HyperlinkButton (text, address), browser (browserToUse)
    {
    }

    void paintOverChildren (juce::Graphics& g) override
    {
        if (FocusRing::isShownOn (*this))
            look::drawFocusRing (g, look::pixelCentredBounds (*this), 4.0f);
    }

protected:
    void clicked() override { browser.open (getURL()); }

private:
    Browser& browser;
};
} // namespace malvex
