#pragma once

#include <juce_core/juce_core.h>

/** Renders the demo clip, looped four times, through the plug-in bundle and writes the MIDI,
    audio and piano-roll picture of before and after into `outputFolder`. Prints a summary.
    Returns 0 or, after printing one line of error, 1.
*/
int runDemo (const juce::File& bundle, const juce::File& outputFolder);
