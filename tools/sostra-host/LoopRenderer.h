#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

/** One MIDI event on a stream's sample timeline. */
struct TimedEvent
{
    juce::int64 sample = 0;
    juce::MidiMessage message;
};

using EventStream = std::vector<TimedEvent>;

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

/** What the host's transport does around the plug-in. */
struct RenderSettings
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    int loops = 4;
    double tailSeconds = 0.25; ///< rendered after the last pass so held note-offs come out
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

/** The MIDI a looping DAW sends for `loops` passes of a clip: each pass starts at a multiple
    of the loop length; a note drawn to the clip's end gets its note-off on the last sample of
    the pass and, at the next pass's first sample, its note-on again.
*/
EventStream unrollLoop (const Clip& clip, int loops, double sampleRate);

/** The stream's total length with the tail, in samples. */
juce::int64 renderLength (const Clip& clip, const RenderSettings& settings);

/** Plays the stream through a plug-in instance in host-sized blocks, with a playing
    transport, preparing it first and releasing it after, and returns what came out, at absolute sample positions.
*/
EventStream renderThrough (juce::AudioProcessor& plugin, const EventStream& input,
                           juce::int64 totalSamples, const RenderSettings& settings,
                           std::vector<ParameterChange> changes = {});

/** Writes the stream as a one-track standard MIDI file at the clip's tempo. */
bool writeMidiFile (const EventStream& events, double sampleRate, double tempoBpm, const juce::File& file);

/** One line per event: sample position, the bytes in hex, and a readable description. */
juce::String formatEventList (const EventStream& events);

/** Reads an event list: per line a sample position and the bytes of one MIDI message in hex
    (either case), with blank lines and "#" comments allowed (as `formatEventList` writes them).
    Only what a host plays to a plug-in is taken: channel messages and complete system exclusive
    messages. Anything else, and any byte that is not text, is refused whole: nothing, and
    `error` names the line and what is wrong (never quoting more than a short token).
*/
std::optional<EventStream> parseEventList (const juce::MemoryBlock& bytes, juce::String& error);

/** A note as it sounds: from its note-on to the note-off (or next note-on) that ends it. */
struct NoteSpan
{
    int channel = 1, note = 0;
    juce::int64 start = 0, end = 0;
};

/** Pairs note-ons with what ends them; a note still open at the end lasts to `lengthSamples`. */
std::vector<NoteSpan> findNoteSpans (const EventStream& events, juce::int64 lengthSamples);
