#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

/** Opens the plug-in's editor in a window and prints what Windows' UI Automation, and so a
    screen reader, reads of it: one line per element, indented by level. Windows only, and
    needs a display. Returns 0, or 1 after one line of error.

    `keys` (names that uia::virtualKeyNamed knows) are pressed in the editor first, one after
    another, as a user opens a dialog from the keyboard before a screen reader reads it.

    A reading that takes longer than `timeoutMs` is a hang of UI Automation or of the plug-in:
    the tree read so far is printed and the process ends there, since the reading thread is
    stuck inside UI Automation and cannot be stopped.
*/
int runAccessibilityTree (const juce::File& bundle, int timeoutMs, const std::vector<std::string>& keys);
