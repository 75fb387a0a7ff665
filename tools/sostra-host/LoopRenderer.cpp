#include "LoopRenderer.h"

namespace
{
juce::int64 toSamples (double seconds, double sampleRate)
{
    return (juce::int64) std::llround (seconds * sampleRate);
}

/** The transport of a DAW that is playing from the start of the render, until it stops. */
class Transport final : public juce::AudioPlayHead
{
public:
    Transport (double rate, double bpm) : sampleRate (rate), tempo (bpm) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setBpm (tempo);
        info.setTimeInSamples (samplePosition);
        info.setTimeInSeconds ((double) samplePosition / sampleRate);
        return info;
    }

    juce::int64 samplePosition = 0;
    bool playing = true;

private:
    double sampleRate, tempo;
};
} // namespace

EventStream unrollLoop (const Clip& clip, int loops, double sampleRate)
{
    EventStream stream;
    const auto loopSamples = toSamples (clip.lengthSeconds, sampleRate);

    for (int pass = 0; pass < loops; ++pass)
    {
        const auto passStart = pass * loopSamples;

        for (const auto* holder : clip.events)
        {
            const auto& message = holder->message;
            auto offset = toSamples (message.getTimeStamp(), sampleRate);

            if (offset >= loopSamples)
            {
                if (! message.isNoteOff())
                    continue;

                offset = loopSamples - 1; // the loop end cuts the note on the pass's last sample
            }

            stream.push_back ({ passStart + offset, message });
        }
    }

    std::stable_sort (stream.begin(), stream.end(),
                      [] (const TimedEvent& a, const TimedEvent& b) { return a.sample < b.sample; });
    return stream;
}

juce::int64 renderLength (const Clip& clip, const RenderSettings& settings)
{
    return settings.loops * toSamples (clip.lengthSeconds, settings.sampleRate)
           + toSamples (settings.tailSeconds, settings.sampleRate);
}

EventStream renderThrough (juce::AudioProcessor& plugin, const EventStream& input,
                           juce::int64 totalSamples, const RenderSettings& settings,
                           std::vector<ParameterChange> changes, const RenderAudio& audioAround)
{
    std::stable_sort (changes.begin(), changes.end(),
                      [] (const ParameterChange& a, const ParameterChange& b) { return a.sample < b.sample; });

    Transport transport (settings.sampleRate, 120.0);
    plugin.setPlayHead (&transport);
    plugin.setRateAndBufferSizeDetails (settings.sampleRate, settings.blockSize);
    plugin.prepareToPlay (settings.sampleRate, settings.blockSize);

    const auto channels = std::max ({ plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels(), 1 });
    juce::AudioBuffer<float> audio (channels, settings.blockSize);
    juce::MidiBuffer midi;
    EventStream output;
    size_t next = 0, nextChange = 0;

    for (juce::int64 blockStart = 0; blockStart < totalSamples; blockStart += settings.blockSize)
    {
        const auto blockLength = (int) std::min<juce::int64> (settings.blockSize, totalSamples - blockStart);
        audio.setSize (channels, blockLength, false, false, true);
        audio.clear();
        midi.clear();

        if (audioAround.fillInput)
            audioAround.fillInput (audio, blockStart);

        for (; next < input.size() && input[next].sample < blockStart + blockLength; ++next)
            midi.addEvent (input[next].message, (int) (input[next].sample - blockStart));

        for (; nextChange < changes.size() && changes[nextChange].sample < blockStart + blockLength; ++nextChange)
            changes[nextChange].parameter->setValueNotifyingHost (changes[nextChange].value);

        // A stopped transport stays where it stopped.
        if (settings.stopAtSample >= 0 && blockStart + blockLength > settings.stopAtSample)
            transport.playing = false;

        if (transport.playing)
            transport.samplePosition = blockStart;

        plugin.processBlock (audio, midi);

        if (audioAround.takeOutput)
            audioAround.takeOutput (audio);

        for (const auto event : midi)
            output.push_back ({ blockStart + event.samplePosition, event.getMessage() });
    }

    plugin.releaseResources();
    plugin.setPlayHead (nullptr);
    return output;
}
