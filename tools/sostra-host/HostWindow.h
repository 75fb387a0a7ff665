#pragma once

#include "HostedPlugin.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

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

/** A plug-in loaded as a DAW loads it, with its editor open in a window of the host. Members go
    in reverse order: the editor, then its window, then the instance.
*/
struct OpenEditor
{
    HostedPlugin plugin;
    std::unique_ptr<HostWindow> window;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::String error; ///< why nothing is open; empty when the editor is

    /** Loads the bundle and opens its editor. Needs a display. */
    static OpenEditor open (const juce::File& bundle);

    /** Closes the editor and its window; the instance stays. */
    void close();
};
