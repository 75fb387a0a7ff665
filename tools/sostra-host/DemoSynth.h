#pragma once

#include "TimedEvent.h"

/** Renders a stream with a plain polyphonic voice (a few sine partials under a piano-like
    envelope: a sharp attack that decays to a sustain), so every note-on is heard as a new
    attack and a held note as one continuous tone.
*/
juce::AudioBuffer<float> renderWithDemoSynth (const EventStream& events, double sampleRate, juce::int64 lengthSamples);

/** Writes a 16-bit stereo WAV file. */
bool writeWavFile (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& file);
