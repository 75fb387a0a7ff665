#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** One MIDI event on a stream's sample timeline. */
struct TimedEvent
{
    juce::int64 sample = 0;
    juce::MidiMessage message;
};

using EventStream = std::vector<TimedEvent>;
