#pragma once

#include <juce_core/juce_core.h>

/** Opens and closes the plug-in's editor many times on several instances inside a real
    window, resizes it across its range, and finally destroys the instances while their editors
    are open, as a host does when a project is closed. Needs a display. Returns 0, or 1 after
    printing one line of error.
*/
int runEditorCycles (const juce::File& bundle, int instances, int cycles);
