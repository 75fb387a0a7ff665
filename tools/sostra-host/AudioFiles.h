#pragma once

// The audio a render feeds a plug-in's input with, and where its output goes: WAV files, read
// and written a block at a time, so that an hour of audio never sits in memory.

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** A WAV file played into a plug-in's audio input. */
class WavInput
{
public:
    /** Opens `file` for a render at `sampleRate`; on failure `error` says why and the result
        plays nothing.
    */
    static std::unique_ptr<WavInput> open (const juce::File& file, double sampleRate, juce::String& error);

    /** The file's channels. */
    int getNumChannels() const noexcept { return (int) reader->numChannels; }

    /** Writes the file's audio from `start` on into the first `numChannels` channels of
        `block` (silence past the file's end), as much as the block holds.
    */
    void read (juce::AudioBuffer<float>& block, int numChannels, juce::int64 start);

private:
    explicit WavInput (std::unique_ptr<juce::AudioFormatReader> r) : reader (std::move (r)) {}

    std::unique_ptr<juce::AudioFormatReader> reader;
};

/** A WAV file of 32-bit floats that a plug-in's audio output is written to, exactly as it came. */
class WavOutput
{
public:
    /** Creates `file` (replacing it) for `numChannels` channels at `sampleRate`; on failure
        `error` says why.
    */
    static std::unique_ptr<WavOutput> create (const juce::File& file, double sampleRate, int numChannels, juce::String& error);

    /** Appends the first channels of `block`, as many as the file has. */
    bool write (const juce::AudioBuffer<float>& block);

private:
    explicit WavOutput (std::unique_ptr<juce::AudioFormatWriter> w) : writer (std::move (w)) {}

    std::unique_ptr<juce::AudioFormatWriter> writer;
};
