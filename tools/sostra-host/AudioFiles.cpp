#include "AudioFiles.h"

std::unique_ptr<WavInput> WavInput::open (const juce::File& file, double sampleRate, juce::String& error)
{
    auto stream = file.createInputStream();
    juce::WavAudioFormat wav;
    // The reader owns the stream it reads, and deletes one it cannot read.
    std::unique_ptr<juce::AudioFormatReader> reader (stream != nullptr ? wav.createReaderFor (stream.release(), true) : nullptr);

    if (reader == nullptr)
    {
        error = "cannot read " + file.getFullPathName() + " as a WAV file";
        return {};
    }

    // Played at another rate, the file would come out at another pitch and length.
    if (! juce::exactlyEqual (reader->sampleRate, sampleRate))
    {
        error = file.getFullPathName() + " is at " + juce::String (reader->sampleRate) + " Hz, the render at "
                + juce::String (sampleRate) + " Hz";
        return {};
    }

    return std::unique_ptr<WavInput> (new WavInput (std::move (reader)));
}

void WavInput::read (juce::AudioBuffer<float>& block, int numChannels, juce::int64 start)
{
    numChannels = std::min ({ numChannels, block.getNumChannels(), getNumChannels() });
    // JUCE's reader fills whatever lies past the file's end with silence.
    reader->read (block.getArrayOfWritePointers(), numChannels, start, block.getNumSamples());
}

std::unique_ptr<WavOutput> WavOutput::create (const juce::File& file, double sampleRate, int numChannels, juce::String& error)
{
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
    {
        error = "cannot write " + file.getFullPathName();
        return {};
    }

    // 32 bits are written as floats: the samples as the plug-in made them, bit for bit.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, 32, {}, 0));

    if (writer == nullptr)
    {
        error = "cannot write a WAV file of " + juce::String (numChannels) + " channels at " + juce::String (sampleRate) + " Hz";
        return {};
    }

    stream.release(); // the writer owns it now
    return std::unique_ptr<WavOutput> (new WavOutput (std::move (writer)));
}

bool WavOutput::write (const juce::AudioBuffer<float>& block)
{
    jassert (block.getNumChannels() >= (int) writer->getNumChannels());
    return writer->writeFromFloatArrays (block.getArrayOfReadPointers(), (int) writer->getNumChannels(), block.getNumSamples());
}
