#pragma once

// Standard MIDI files: the clips the host loops, read in, and what came out, written.

#include "TimedEvent.h"

/** A clip as a DAW holds it: events in seconds from the clip start, and the loop length. */
struct Clip
{
    juce::MidiMessageSequence events; ///< timestamps in seconds, meta events removed
    double lengthSeconds = 0.0;
    double tempoBpm = 120.0;

    /** Reads a standard MIDI file; the clip length is its end-of-track time. On failure the
        result is empty and `error` says why.
    */
    static Clip readFrom (const juce::File& file, juce::String& error);
};

/** Writes the stream as a one-track standard MIDI file at the clip's tempo. */
bool writeMidiFile (const EventStream& events, double sampleRate, double tempoBpm, const juce::File& file);
