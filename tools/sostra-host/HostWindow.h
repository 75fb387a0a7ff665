#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A top-level window of the host that shows one plug-in editor. */
struct HostWindow final : public juce::Component
{
    HostWindow();

    void paint (juce::Graphics&) override;
};

/** JUCE installs Xlib error handlers only in a JUCEApplication; without them Xlib ends the
    process on the first harmless X error (BadAtom and the like). This host is a console program,
    so it installs one that ignores them. Does nothing where there is no Xlib.
*/
void ignoreXErrors();
