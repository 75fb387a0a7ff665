#pragma once

#include "TimedEvent.h"

#include <juce_graphics/juce_graphics.h>

/** A labelled piano-roll lane of one stream. */
struct PianoRollLane
{
    juce::String title;
    const EventStream* events = nullptr;
};

/** Draws the lanes one above the other on a shared time axis: a bar per note, a bright edge
    at every note-on (each one a new attack), and a line at every loop point.
*/
juce::Image drawPianoRoll (const std::vector<PianoRollLane>& lanes, double sampleRate,
                           juce::int64 lengthSamples, juce::int64 loopSamples);
