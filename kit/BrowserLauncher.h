#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace malvex
{
/**
    The one way the plug-in opens a web address in the user's browser (the editor's links and
    the dialogs' links alike).

    Going through one place means tests can watch what would be opened without a browser ever
    starting.
*/
struct BrowserLauncher
{
    using Handler = std::function<void (const juce::URL&)>;

    /** Opens the address with the system's default browser (or the handler set below). A blank
        address opens nothing: a link that was given none must not start a browser at all.
    */
    static void open (const juce::URL& address);

    /** Replaces the system browser, for tests; an empty handler puts the browser back. */
    static void setHandler (Handler handler);
};
} // namespace malvex
