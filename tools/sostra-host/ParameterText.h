#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

/**
    A parameter's values as a user writes and reads them: in the parameter's own words, as a host
    shows them ("On", "Off", "50 ms"), or as the normalised number from 0 to 1 that the host hands
    the plug-in.
*/
namespace parameterText
{
/** What the parameter shows for a normalised value, with its unit when its text leaves that out. */
juce::String show (const juce::AudioProcessorParameter& parameter, float normalisedValue);

/** The normalised value that a user's text names for the parameter: its own text, as show() gives
    it or as the parameter reads text; on/off/true/false for a switch; or a bare number from 0 to 1,
    taken as the normalised value itself. Nothing else: on failure `error` says what it takes.
*/
std::optional<float> read (const juce::AudioProcessorParameter& parameter, const juce::String& text, juce::String& error);
} // namespace parameterText
