#pragma once

#include <juce_core/juce_core.h>

/** Opens and closes the plug-in's editor many times on several instances inside a real
    window, resizes it across its range, and finally destroys the instances while their editors
    are open, as a host does when a project is closed. Needs a display. Returns 0, or 1 after
    printing one line of error.
*/
int runEditorCycles (const juce::File& bundle, int instances, int cycles);

/** Opens the plug-in's editor in a window for `openMs`, closes it, and keeps the instance alive
    for `lingerMs` more (so that background work the editor asked for can happen), as a user who
    glances at the window would. Needs a display. Returns 0, or 1 after one line of error.
*/
int runOpenEditor (const juce::File& bundle, int openMs, int lingerMs);
