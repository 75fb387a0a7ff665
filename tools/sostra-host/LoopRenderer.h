#pragma once

// A looping clip as a DAW plays it, and the render of a stream through a plug-in instance.

#include "MidiFiles.h"
#include "TimedEvent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

/** What the host's transport does around the plug-in. */
struct RenderSettings
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    int loops = 4;
    double tailSeconds = 0.25;     ///< rendered after the last pass so held note-offs come out
    juce::int64 stopAtSample = -1; ///< the transport stops in the block that holds it, as when the
                                   ///< user presses stop; it plays throughout when negative
};

/** A parameter value the host sets from a point of the timeline on, as automation would. It
    reaches the plug-in with the first block that contains `sample`.
*/
struct ParameterChange
{
    juce::int64 sample = 0;
    juce::AudioProcessorParameter* parameter = nullptr;
    float value = 0.0f;
};

/** The audio around the plug-in. Before each block the host fills the block's channels with
    silence, then `fillInput` may write the input's; after it, `takeOutput` is handed the block,
    whose first channels are the output's. Either may be empty.
*/
struct RenderAudio
{
    std::function<void (juce::AudioBuffer<float>& block, juce::int64 blockStart)> fillInput;
    std::function<void (const juce::AudioBuffer<float>& block)> takeOutput;
};

/** The MIDI a looping DAW sends for `loops` passes of a clip: each pass starts at a multiple
    of the loop length; a note drawn to the clip's end gets its note-off on the last sample of
    the pass and, at the next pass's first sample, its note-on again.
*/
EventStream unrollLoop (const Clip& clip, int loops, double sampleRate);

/** The stream's total length with the tail, in samples. */
juce::int64 renderLength (const Clip& clip, const RenderSettings& settings);

/** Plays the stream through a plug-in instance in host-sized blocks, with a playing transport
    (up to the stop, if there is one), preparing it first and releasing it after, and returns
    what came out, at absolute sample positions.
*/
EventStream renderThrough (juce::AudioProcessor& plugin, const EventStream& input,
                           juce::int64 totalSamples, const RenderSettings& settings,
                           std::vector<ParameterChange> changes = {}, const RenderAudio& audio = {});
