#pragma once

#include "MidiEvents.h"
#include "ReferenceEngine.h"
#include "TavreloProcessor.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

/**
    The processor and the plain reference model of the note-hold engine, driven in lock step the
    way a host drives a plug-in: what the randomised engine test and the MIDI stream fuzzer both
    check, so that the two can never drift apart.

    Each side is also usable alone (Processor, Model), behind the same interface, for cases whose
    exact output is written out by hand.
*/
class EngineComparison
{
public:
    /** A processor as a host drives it: prepared at a rate, switched, re-armed, fed blocks. */
    class Processor
    {
    public:
        /** Drives a processor of its own. */
        Processor();

        /** Drives `processorToDrive`, which must outlive this (the fuzzer keeps one for every input). */
        explicit Processor (TavreloProcessor& processorToDrive);

        ~Processor();

        void prepare (double sampleRate);
        void releaseResources();
        void requestRearm();
        void setEnabled (bool on);

        /** What the play head reports from the next block on; it starts stopped. */
        void setPlaying (bool isPlaying) { transport.playing = isPlaying; }

        /** One block through processBlock, or processBlockBypassed; returns its MIDI output. */
        std::vector<midi_events::Event> process (int numSamples, bool bypassed, const std::vector<midi_events::Event>& input);

    private:
        struct Transport final : public juce::AudioPlayHead
        {
            juce::Optional<PositionInfo> getPosition() const override
            {
                PositionInfo info;
                info.setIsPlaying (playing);
                return info;
            }

            bool playing = false;
        };

        std::unique_ptr<TavreloProcessor> owned;
        TavreloProcessor& processor;
        Transport transport;
        juce::AudioBuffer<float> audio;
    };

    /** The reference model behind the same interface. */
    class Model
    {
    public:
        void prepare (double sampleRate) { model.prepareToPlay (sampleRate); }
        void releaseResources() { model.releaseResources(); }
        void requestRearm() { model.requestRearm(); }
        void setEnabled (bool on) { model.setEnabledValue (on ? 1.0f : 0.0f); }
        void setPlaying (bool isPlaying) { model.setPlaying (isPlaying); }

        std::vector<midi_events::Event> process (int numSamples, bool bypassed, const std::vector<midi_events::Event>& input);

        const ReferenceEngine::Coverage& getCoverage() const noexcept { return model.getCoverage(); }

    private:
        ReferenceEngine model;
    };

    /** Both sides on a processor of its own, and a new model. */
    EngineComparison() = default;

    /** Both sides on `processor` (which must outlive this), and a new model. */
    explicit EngineComparison (TavreloProcessor& processor) : processorSide (processor) {}

    /** Each host action reaches both sides; the next block's report names it. */
    void prepare (double sampleRate);
    void releaseResources();
    void requestRearm();
    void setEnabled (bool on);
    void setPlaying (bool isPlaying);

    /** Runs one block through both sides. Returns nothing when their outputs are equal; otherwise
        what differs: the block, how it was played and the host's actions before it, the input and
        both outputs.
    */
    std::string processBlock (int numSamples, bool bypassed, const std::vector<midi_events::Event>& input);

    /** How often the model met the engine's interesting transitions so far. */
    const ReferenceEngine::Coverage& getModelCoverage() const noexcept { return modelSide.getCoverage(); }

private:
    Processor processorSide;
    Model modelSide;
    bool enabled = true, playing = false;
    int blockIndex = 0;
    std::ostringstream actions;
};
