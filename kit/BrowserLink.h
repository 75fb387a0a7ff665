#pragma once

#include "BrowserLauncher.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace malvex
{
/**
    A hyperlink that opens its address through the BrowserLauncher, as every link of the product
    does, instead of straight in the browser as JUCE's own would. Windows that draw their links
    their own way derive their link buttons from it.
*/
class BrowserLink : public juce::HyperlinkButton
{
public:
    using juce::HyperlinkButton::HyperlinkButton;

protected:
    void clicked() override { BrowserLauncher::open (getURL()); }
};
} // namespace malvex
