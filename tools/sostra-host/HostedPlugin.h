#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A VST3 or LV2 bundle loaded the way a DAW loads it: scanned, then instantiated through JUCE's
    hosting for its format. On failure `instance` is null and `error` says why in one line.
*/
struct HostedPlugin
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription description;
    juce::String error;

    static HostedPlugin load (const juce::File& bundle, double sampleRate, int blockSize);

    /** The hosted parameter with this name ("Enabled"), or null. */
    juce::AudioProcessorParameter* findParameter (const juce::String& name) const;

    /** Restores a state blob read from a file; false with `error` set when the file is unreadable. */
    bool loadStateFrom (const juce::File& file);

    /** Writes the instance's state blob to a file. */
    bool saveStateTo (const juce::File& file);

    /** The plug-in binaries this process has mapped: the files inside a .vst3 or .lv2 bundle, as
        the system loaded them (Linux; empty elsewhere). Shows which copy of a plug-in is running.
    */
    static juce::StringArray findLoadedBinaries();
};
