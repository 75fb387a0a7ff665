#pragma once

#include "MidiEvents.h"
#include "ReferenceEngine.h"
#include "TavreloEngine.h"
#include "TavreloProcessor.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

/**
    The note-hold engine and the plain reference model of it, driven in lock step the way a host
    drives a plug-in: what the randomised engine test and the MIDI stream fuzzer both check, so
    that the two can never drift apart.

    Both sides follow one contract, and a change to the engine's behaviour is a change to it:
    - Host actions: prepare at a sample rate (the hold window follows the last rate prepared;
      never prepared, it is 0), release resources, request a re-arm, switch on or off, start or
      stop the transport. Each takes effect from the next block on.
    - A block: its length, whether the host bypasses it, and its input events in order. A
      switched-off or bypassed block passes MIDI through after releasing every sounding note;
      a switched-on block takes the note-hold path and consumes the re-arm request.
    - The output: every event, in order, with its exact bytes and position. Events at one
      position leave in the order the engine adds them.

    One behaviour is written down in each of these places, which must all change together:
    - the product's constants and rules: TavreloEngine (plugin/TavreloEngine.h: the hold window,
      its rounding and its ceiling), and TavreloProcessor::isSwitchedOn for the switch;
    - the reference model: ReferenceEngine (tools/devsupport/ReferenceEngine.*), which keeps its
      own copy of the constants on purpose;
    - this harness: Engine plays the processor's part for the engine alone (which path a block
      takes, the rate each block is given), Processor drives a whole TavreloProcessor, Model the
      reference model; the hand-worked cases with exact output in tests/support/EngineCases.cpp
      run on Engine and on Model (tests/plugin/EngineTests.cpp, ctest label engine) and on a
      Processor of each plug-in (tests/plugin/PluginMidiTests.cpp, label plugin);
    - the host tests' exact lists of expected events, through the built bundles:
      tests/host/test_sostra_host.py (with the window at 48 kHz as HOLD) and the stream model
      `held` of tests/host/test_ardour.py;
    - the shell test PluginShell.FeedsTheEngineAsTheModelExpects (tests/plugin/ShellTests.cpp),
      which runs Processor against Model and so holds the processor to what Engine assumes.
*/
class EngineComparison
{
public:
    /** One side of the comparison, as a host drives it: prepared at a rate, switched,
        re-armed, fed blocks.
    */
    class Side
    {
    public:
        virtual ~Side() = default;

        virtual void prepare (double sampleRate) = 0;
        virtual void releaseResources() = 0;
        virtual void requestRearm() = 0;
        virtual void setEnabled (bool on) = 0;

        /** What the play head reports from the next block on; it starts stopped. */
        virtual void setPlaying (bool isPlaying) = 0;

        /** One block, switched on or off, or bypassed; returns its MIDI output. */
        virtual std::vector<midi_events::Event> process (int numSamples, bool bypassed, const std::vector<midi_events::Event>& input) = 0;

        /** What was wrong with the last block's audio, if the side has any: empty when nothing was. */
        virtual std::string audioFault() const { return {}; }
    };

    /** The engine alone, with the processor's part played here: a switched-off or bypassed
        block passes MIDI through, a switched-on one takes the note-hold path at the last rate
        prepared.
    */
    class Engine final : public Side
    {
    public:
        Engine();

        void prepare (double sampleRate) override;
        void releaseResources() override { engine->releaseResources(); }
        void requestRearm() override { engine->requestRearm(); }
        void setEnabled (bool on) override { enabled = on; }
        void setPlaying (bool isPlaying) override { playing = isPlaying; }

        std::vector<midi_events::Event> process (int numSamples, bool bypassed, const std::vector<midi_events::Event>& input) override;

    private:
        std::unique_ptr<TavreloEngine> engine;
        double sampleRate = 0.0;
        bool enabled = true, playing = false;
    };

    /** A whole processor as a host drives it, through its parameter and play head, with audio
        in every channel it has: what comes out must be what went in, in the channels the input
        feeds, and silence in the rest (for Sostra, which has no input, in all of them).
    */
    class Processor final : public Side
    {
    public:
        /** Drives a processor of its own, of `product`. */
        explicit Processor (TavreloProcessor::Product product = TavreloProcessor::Product::sostra);

        /** Drives `processorToDrive`, which must outlive this. */
        explicit Processor (TavreloProcessor& processorToDrive);

        ~Processor() override;

        void prepare (double sampleRate) override;
        void releaseResources() override;
        void requestRearm() override;
        void setEnabled (bool on) override;
        void setPlaying (bool isPlaying) override { transport.playing = isPlaying; }

        std::vector<midi_events::Event> process (int numSamples, bool bypassed, const std::vector<midi_events::Event>& input) override;
        std::string audioFault() const override { return fault; }

    private:
        /** The host's audio at a sample of the timeline: a sequence that repeats no value nearby,
            so that a shifted, swapped or half-cleared channel shows.
        */
        static float signalAt (juce::int64 sample, int channel) noexcept;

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
        juce::int64 samplesPlayed = 0;
        std::string fault;
    };

    /** The reference model behind the same interface. */
    class Model final : public Side
    {
    public:
        void prepare (double sampleRate) override { model.prepareToPlay (sampleRate); }
        void releaseResources() override { model.releaseResources(); }
        void requestRearm() override { model.requestRearm(); }
        void setEnabled (bool on) override { model.setEnabledValue (on ? 1.0f : 0.0f); }
        void setPlaying (bool isPlaying) override { model.setPlaying (isPlaying); }

        std::vector<midi_events::Event> process (int numSamples, bool bypassed, const std::vector<midi_events::Event>& input) override;

        const ReferenceEngine::Coverage& getCoverage() const noexcept { return model.getCoverage(); }

    private:
        ReferenceEngine model;
    };

    /** A new engine alone, and a new model. */
    EngineComparison();

    /** A new processor of `product`, and a new model. */
    explicit EngineComparison (TavreloProcessor::Product product);

    /** `processor` (which must outlive this), and a new model. */
    explicit EngineComparison (TavreloProcessor& processor);

    /** Each host action reaches both sides; the next block's report names it. */
    void prepare (double sampleRate);
    void releaseResources();
    void requestRearm();
    void setEnabled (bool on);
    void setPlaying (bool isPlaying);

    /** Runs one block through both sides. Returns nothing when their outputs are equal and the
        product's audio is as it should be; otherwise what differs: the block, how it was played
        and the host's actions before it, the input and both outputs, and what the audio did.
    */
    std::string processBlock (int numSamples, bool bypassed, const std::vector<midi_events::Event>& input);

    /** How often the model met the engine's interesting transitions so far. */
    const ReferenceEngine::Coverage& getModelCoverage() const noexcept { return modelSide.getCoverage(); }

private:
    std::unique_ptr<Side> productSide;
    Model modelSide;
    bool enabled = true, playing = false;
    int blockIndex = 0;
    std::ostringstream actions;
};
