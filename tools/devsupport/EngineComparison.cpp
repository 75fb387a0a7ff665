#include "EngineComparison.h"

#include <algorithm>
#include <cstring>

using midi_events::Event;

EngineComparison::Engine::Engine() : engine (std::make_unique<TavreloEngine>()) {}

void EngineComparison::Engine::prepare (double rate)
{
    sampleRate = rate;
    engine->prepareToPlay();
}

std::vector<Event> EngineComparison::Engine::process (int numSamples, bool bypassed, const std::vector<Event>& input)
{
    auto midi = midi_events::toBuffer (input);

    if (bypassed || ! enabled)
        engine->passMidiThrough (midi);
    else
        engine->processBlock (midi, numSamples, sampleRate, playing);

    return midi_events::toEvents (midi);
}

//==============================================================================
EngineComparison::Processor::Processor (TavreloProcessor::Product product)
    : owned (std::make_unique<TavreloProcessor> (malvex::Browser::system(), malvex::Announcer::system(), product)),
      processor (*owned)
{
    processor.setPlayHead (&transport);
}

EngineComparison::Processor::Processor (TavreloProcessor& processorToDrive) : processor (processorToDrive)
{
    processor.setPlayHead (&transport);
}

EngineComparison::Processor::~Processor()
{
    processor.setPlayHead (nullptr);
}

void EngineComparison::Processor::prepare (double sampleRate)
{
    processor.setRateAndBufferSizeDetails (sampleRate, 512);
    processor.prepareToPlay (sampleRate, 512);
}

void EngineComparison::Processor::releaseResources() { processor.releaseResources(); }

void EngineComparison::Processor::requestRearm() { processor.requestRearm(); }

void EngineComparison::Processor::setEnabled (bool on)
{
    processor.getValueTreeState().getParameter ("enabled")->setValueNotifyingHost (on ? 1.0f : 0.0f);
}

std::vector<Event> EngineComparison::Processor::process (int numSamples, bool bypassed, const std::vector<Event>& input)
{
    // The buffer only grows, so that a long run does not allocate for every block.
    const auto inputs = processor.getTotalNumInputChannels();
    const auto channels = std::max ({ inputs, processor.getTotalNumOutputChannels(), 1 });
    audio.setSize (channels, numSamples, false, false, true);

    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            audio.setSample (channel, i, signalAt (samplesPlayed + i, channel));

    auto midi = midi_events::toBuffer (input);

    if (bypassed)
        processor.processBlockBypassed (audio, midi);
    else
        processor.processBlock (audio, midi);

    fault.clear();

    for (int channel = 0; channel < channels && fault.empty(); ++channel)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto expected = channel < inputs ? signalAt (samplesPlayed + i, channel) : 0.0f;
            const auto actual = audio.getSample (channel, i);

            // Compared as bits: passing through means the very same samples.
            if (std::memcmp (&expected, &actual, sizeof (float)) != 0)
            {
                std::ostringstream os;
                os << "audio channel " << channel << " of " << channels << " (" << inputs << " fed by the input), sample " << i
                   << ": " << actual << " came out where " << expected << " should have";
                fault = os.str();
                break;
            }
        }
    }

    samplesPlayed += numSamples;
    return midi_events::toEvents (midi);
}

float EngineComparison::Processor::signalAt (juce::int64 sample, int channel) noexcept
{
    // A multiplicative hash of the position, spread over -1 to 1 in steps of 2^-15.
    const auto hash = (uint32_t) ((uint64_t) (sample * 2 + channel + 1) * 2654435761u);
    return (float) (int16_t) (hash >> 16) / 32768.0f;
}

std::vector<Event> EngineComparison::Model::process (int numSamples, bool bypassed, const std::vector<Event>& input)
{
    auto midi = midi_events::toBuffer (input);

    if (bypassed)
        model.processBlockBypassed (midi);
    else
        model.processBlock (numSamples, midi);

    return midi_events::toEvents (midi);
}

//==============================================================================
EngineComparison::EngineComparison() : productSide (std::make_unique<Engine>()) {}

EngineComparison::EngineComparison (TavreloProcessor& processor) : productSide (std::make_unique<Processor> (processor)) {}

EngineComparison::EngineComparison (TavreloProcessor::Product product) : productSide (std::make_unique<Processor> (product)) {}

void EngineComparison::prepare (double sampleRate)
{
    productSide->prepare (sampleRate);
    modelSide.prepare (sampleRate);
    actions << " prepared at " << sampleRate << " Hz;";
}

void EngineComparison::releaseResources()
{
    productSide->releaseResources();
    modelSide.releaseResources();
    actions << " resources released;";
}

void EngineComparison::requestRearm()
{
    productSide->requestRearm();
    modelSide.requestRearm();
    actions << " re-arm requested;";
}

void EngineComparison::setEnabled (bool on)
{
    enabled = on;
    productSide->setEnabled (on);
    modelSide.setEnabled (on);
}

void EngineComparison::setPlaying (bool isPlaying)
{
    if (isPlaying != playing)
        actions << (isPlaying ? " transport started;" : " transport stopped;");

    playing = isPlaying;
    productSide->setPlaying (isPlaying);
    modelSide.setPlaying (isPlaying);
}

std::string EngineComparison::processBlock (int numSamples, bool bypassed, const std::vector<Event>& input)
{
    const auto productOutput = productSide->process (numSamples, bypassed, input);
    const auto modelOutput = modelSide.process (numSamples, bypassed, input);
    const auto index = blockIndex++;
    const auto before = actions.str();
    actions.str ({});

    const auto audioFault = productSide->audioFault();

    if (productOutput == modelOutput && audioFault.empty())
        return {};

    std::ostringstream os;
    os << "block " << index << " (" << numSamples << " samples, " << (bypassed ? "bypassed" : (enabled ? "on" : "off"))
       << ";" << before << ")\n"
       << "  input:     " << midi_events::describe (input) << "\n"
       << "  product:   " << midi_events::describe (productOutput) << "\n"
       << "  reference: " << midi_events::describe (modelOutput);

    if (! audioFault.empty())
        os << "\n  audio:     " << audioFault;

    return os.str();
}
