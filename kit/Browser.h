#pragma once

#include <juce_core/juce_core.h>

namespace malvex
{
/**
    Opens web addresses: every link of the kit's dialogs and of the product goes through the
    Browser it was given. The product hands out the system's browser; a test hands out one that
    notes what would be opened, so that no browser ever starts.
*/
class Browser
{
public:
    virtual ~Browser() = default;

    /** Opens the address. A blank address opens nothing: a link that was given none must not
        start a browser at all.
    */
    void open (const juce::URL& address);

    /** The system's default browser, shared by everything in the process. */
    static Browser& system();

protected:
    /** Shows an address that is not blank. */
    virtual void show (const juce::URL& address) = 0;
};
} // namespace malvex
