#pragma once

#include "Browser.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace malvex
{
/**
    A hyperlink that opens its address through the Browser it was given, as every link of the
    product does, instead of straight in the system's browser as JUCE's own would. Windows that
    draw their links their own way derive their link buttons from it.
*/
class BrowserLink : public juce::HyperlinkButton
{
public:
    /** A link showing `text` that opens `address` in `browser`, which must outlive it. */
    BrowserLink (Browser& browserToUse, const juce::String& text, const juce::URL& address)
        : juce::HyperlinkButton (text, address), browser (browserToUse)
    {
    }

protected:
    void clicked() override { browser.open (getURL()); }

private:
    Browser& browser;
};
} // namespace malvex
