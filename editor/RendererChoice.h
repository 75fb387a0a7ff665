#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/**
    Keeps a plug-in window drawn on every Windows that runs it.

    JUCE gives each window on Windows its Direct2D renderer, and where Direct2D cannot present
    (under Wine, and on machines without a Direct3D 11 device, a composition swap chain or
    DirectComposition) that renderer draws nothing, not even an error: the window stays black.
    There the window gets JUCE's software renderer instead. That renderer hands its repaints to
    Windows only at the display's vertical blanks, which those machines never report, so while it
    draws a timer on the message thread hands them on.

    Direct2D stays the renderer everywhere else; on other systems this does nothing.
    Message thread only.
*/
class RendererChoice final
{
public:
    /** Watches `window` (a plug-in's editor) for the native window it is shown in. */
    explicit RendererChoice (juce::Component& window);
    ~RendererChoice();

    /** What keeps Direct2D from presenting on this machine, probed once per process. */
    enum class Direct2DSupport
    {
        available,
        wine,
        noDirect3DDevice,
        noCompositionSwapChain,
        noComposition
    };

    /** The probe's finding: on the message thread, once, then remembered. Outside Windows,
        `available` (there is nothing to replace).
    */
    static Direct2DSupport getDirect2DSupport();

private:
#if JUCE_WINDOWS
    class Watcher;
    std::unique_ptr<Watcher> watcher;
#endif

    JUCE_DECLARE_NON_COPYABLE (RendererChoice)
};
