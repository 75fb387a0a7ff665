#include "DemoSynth.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
struct Voice
{
    int channel = 0, note = -1;
    float velocity = 0.0f;
    double phase = 0.0, phaseStep = 0.0;
    double age = 0.0;         // seconds since the attack
    double releaseAge = -1.0; // seconds since the release, or negative while held

    bool isActive() const noexcept { return note >= 0; }

    float nextSample (double sampleRate) noexcept
    {
        constexpr double attack = 0.005, decay = 0.35, sustain = 0.35, release = 0.12;

        double level = age < attack ? age / attack
                                    : sustain + (1.0 - sustain) * std::exp (-(age - attack) / decay);

        if (releaseAge >= 0.0)
        {
            level *= std::exp (-releaseAge / release);
            releaseAge += 1.0 / sampleRate;

            if (releaseAge > 8 * release)
                note = -1;
        }

        age += 1.0 / sampleRate;
        const auto tone = std::sin (phase) + 0.4 * std::sin (2.0 * phase) + 0.15 * std::sin (3.0 * phase);
        phase = std::fmod (phase + phaseStep, juce::MathConstants<double>::twoPi * 6.0);
        return (float) (tone * level * velocity * 0.12);
    }
};
} // namespace

juce::AudioBuffer<float> renderWithDemoSynth (const EventStream& events, double sampleRate, juce::int64 lengthSamples)
{
    juce::AudioBuffer<float> audio (2, (int) lengthSamples);
    audio.clear();
    std::array<Voice, 32> voices;
    size_t next = 0;

    for (int i = 0; i < (int) lengthSamples; ++i)
    {
        for (; next < events.size() && events[next].sample <= i; ++next)
        {
            const auto& m = events[next].message;

            if (m.isNoteOn())
            {
                auto* voice = std::find_if (voices.begin(), voices.end(), [] (const Voice& v) { return ! v.isActive(); });

                if (voice == voices.end())
                    voice = voices.begin();

                *voice = {};
                voice->channel = m.getChannel();
                voice->note = m.getNoteNumber();
                voice->velocity = m.getFloatVelocity();
                voice->phaseStep = juce::MathConstants<double>::twoPi
                                   * juce::MidiMessage::getMidiNoteInHertz (m.getNoteNumber()) / sampleRate;
            }
            else if (m.isNoteOff())
            {
                for (auto& v : voices)
                    if (v.isActive() && v.releaseAge < 0.0 && v.channel == m.getChannel() && v.note == m.getNoteNumber())
                        v.releaseAge = 0.0;
            }
        }

        float sample = 0.0f;

        for (auto& v : voices)
            if (v.isActive())
                sample += v.nextSample (sampleRate);

        sample = std::tanh (sample);
        audio.setSample (0, i, sample);
        audio.setSample (1, i, sample);
    }

    return audio;
}

bool writeWavFile (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& file)
{
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                          (unsigned int) audio.getNumChannels(),
                                                                          16, {}, 0));
    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}
