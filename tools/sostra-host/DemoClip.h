#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The demo's clip: one bar of 4/4 at 120 bpm with a pad chord drawn to the bar's end and a
    short melody above it, as a standard MIDI file.
*/
juce::MidiFile makeDemoClip();
