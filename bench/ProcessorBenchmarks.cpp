// How much the note-hold engine costs on the audio thread, against the floor of any MIDI effect
// that rewrites its buffer: copying the block's events into an output buffer and swapping it in.
// The engine runs alone, as the processor calls it on a switched-on block; one case runs the
// whole processor to show what its shell adds. Every case refills the host's buffer before the
// call, as a host does. Then what restoring and saving a state costs on the message thread.
//
// Run: build/tests/bench/sostra_benchmarks   (prints the ratios and limits that matter after the table)

#include "StateTextChecks.h"
#include "TavreloEngine.h"
#include "TavreloProcessor.h"
#include "devsupport/ReferenceEngine.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace
{
constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;

/** A cycle of four blocks of 64 events each: 16 notes cut and restarted at the same moment
    (a loop point), 16 controller moves, and 8 short notes whose note-offs are held back and
    go out late, in a later block. Each short note comes back only four blocks later, after
    its window has run out.
*/
std::vector<juce::MidiBuffer> makeDenseBlocks()
{
    std::vector<juce::MidiBuffer> blocks (4);

    for (int b = 0; b < 4; ++b)
    {
        auto& block = blocks[(size_t) b];

        for (int i = 0; i < 16; ++i)
        {
            block.addEvent (juce::MidiMessage::noteOff (1, 40 + i, (juce::uint8) 64), i * 32);
            block.addEvent (juce::MidiMessage::noteOn (1, 40 + i, (juce::uint8) 100), i * 32);
            block.addEvent (juce::MidiMessage::controllerEvent (1, 1, i * 8), i * 32 + 16);
        }

        for (int j = 0; j < 8; ++j)
        {
            block.addEvent (juce::MidiMessage::noteOn (2, 60 + b * 8 + j, (juce::uint8) 90), j * 64 + 8);
            block.addEvent (juce::MidiMessage::noteOff (2, 60 + b * 8 + j, (juce::uint8) 40), j * 64 + 40);
        }
    }

    return blocks;
}

juce::MidiBuffer makeControllerBlock()
{
    juce::MidiBuffer block;

    for (int i = 0; i < 8; ++i)
        block.addEvent (juce::MidiMessage::controllerEvent (1, 1, i), i * 64);

    return block;
}

/** The floor: what a MIDI effect that changes nothing but still rewrites costs. */
struct CopyingEffect
{
    juce::MidiBuffer output;

    CopyingEffect() { output.ensureSize ((size_t) TavreloEngine::reservedOutputBytes); }

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer& midi)
    {
        output.clear();
        output.ensureSize ((size_t) TavreloEngine::reservedOutputBytes);

        for (const auto event : midi)
            output.addEvent (event.data, event.numBytes, event.samplePosition);

        midi.swapWith (output);
    }
};

/** The engine as the processor drives it on a switched-on block, with the transport stopped. */
struct EngineAlone
{
    explicit EngineAlone (double rate) : sampleRate (rate) { engine.prepareToPlay(); }

    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
    {
        engine.processBlock (midi, audio.getNumSamples(), sampleRate, false);
    }

    TavreloEngine engine;
    double sampleRate;
};

template <typename Effect>
void runBlocks (benchmark::State& state, Effect& effect, const std::vector<juce::MidiBuffer>& inputs)
{
    juce::AudioBuffer<float> audio (0, blockSize);
    juce::MidiBuffer host;
    host.ensureSize ((size_t) TavreloEngine::reservedOutputBytes);
    size_t next = 0;

    for (auto _ : state)
    {
        const auto& input = inputs[next];
        next = (next + 1) % inputs.size();
        host.clear();
        host.addEvents (input, 0, -1, 0);
        effect.processBlock (audio, host);
        benchmark::DoNotOptimize (host.data.getRawDataPointer());
    }

    state.SetItemsProcessed (state.iterations() * inputs.front().getNumEvents());
}

void BM_BareCopy (benchmark::State& state)
{
    CopyingEffect effect;
    runBlocks (state, effect, makeDenseBlocks());
}

void BM_EmptyBlocks (benchmark::State& state)
{
    auto engine = std::make_unique<EngineAlone> (sampleRate);
    runBlocks (state, *engine, { juce::MidiBuffer() });
}

void BM_DenseTraffic (benchmark::State& state)
{
    auto engine = std::make_unique<EngineAlone> (sampleRate);
    runBlocks (state, *engine, makeDenseBlocks());
}

/** The same through the processor: the switch, the play head and the usage count around it. */
void BM_DenseTrafficThroughProcessor (benchmark::State& state)
{
    TavreloProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    runBlocks (state, processor, makeDenseBlocks());
}

void BM_DenseTrafficReferenceModel (benchmark::State& state)
{
    ReferenceEngine engine;
    engine.prepareToPlay (sampleRate);

    struct Adapter
    {
        ReferenceEngine& model;
        void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) { model.processBlock (audio.getNumSamples(), midi); }
    } adapter { engine };

    runBlocks (state, adapter, makeDenseBlocks());
}

/** Blocks of a few controller moves while `heldNotes` note-offs are being held back. The
    hold window is made long enough that none runs out during the measurement.
*/
void runWithHeldNoteOffs (benchmark::State& state, int heldNotes)
{
    constexpr double longRate = sampleRate * 1000.0; // a window of 1.44 million samples
    auto engine = std::make_unique<TavreloEngine>();
    juce::MidiBuffer host, noteOns, noteOffs;

    for (int i = 0; i < heldNotes; ++i)
    {
        noteOns.addEvent (juce::MidiMessage::noteOn (1 + i / 128, i % 128, (juce::uint8) 100), 0);
        noteOffs.addEvent (juce::MidiMessage::noteOff (1 + i / 128, i % 128, (juce::uint8) 64), 0);
    }

    const auto controllers = makeControllerBlock();
    int blocksLeft = 0;

    for (auto _ : state)
    {
        if (blocksLeft-- == 0)
        {
            state.PauseTiming();
            engine->prepareToPlay();
            host = noteOns;
            engine->processBlock (host, blockSize, longRate, false);
            host = noteOffs;
            engine->processBlock (host, blockSize, longRate, false);
            blocksLeft = 2000;
            state.ResumeTiming();
        }

        host.clear();
        host.addEvents (controllers, 0, -1, 0);
        engine->processBlock (host, blockSize, longRate, false);
        benchmark::DoNotOptimize (host.data.getRawDataPointer());
    }
}

void BM_OneHeldNoteOff (benchmark::State& state) { runWithHeldNoteOffs (state, 1); }
void BM_2048HeldNoteOffs (benchmark::State& state) { runWithHeldNoteOffs (state, 2048); }

//==============================================================================
/** A blob as copyXmlToBinary lays it out, around `text`. */
juce::MemoryBlock stateBlob (const std::string& text)
{
    juce::MemoryBlock blob;
    juce::MemoryOutputStream out (blob, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return blob;
}

/** A root element with as many distinct attributes as the names `count` gives, and the
    parameter inside it.
*/
std::string wideRootText (int count)
{
    std::string text = "<TavreloState";

    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string (i) + "=\"\"";

    return text + "><PARAM id=\"enabled\" value=\"0.0\"/></TavreloState>";
}

/** The hardest text for a restore and a save that still passes: elements of as many distinct
    attributes as one may have, with the shortest names, as many as the size bound has room for.
*/
std::string widestAcceptedText()
{
    static const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::string tail = "</TavreloState>";
    std::string text = "<TavreloState><PARAM id=\"enabled\" value=\"0.0\"/>";

    for (;;)
    {
        std::string element = "<e";

        for (size_t i = 0; i < (size_t) StateTextChecks::maxAttributesPerElement; ++i)
            element += std::string (" ") + letters[i % letters.size()] + letters[i / letters.size()] + "=\"\"";

        element += "/>";

        if (text.size() + element.size() + tail.size() + 9 > (size_t) StateTextChecks::maxStateBytes)
            break;

        text += element;
    }

    return text + tail;
}

void runRestore (benchmark::State& state, const juce::MemoryBlock& blob)
{
    TavreloProcessor processor;

    for (auto _ : state)
        processor.setStateInformation (blob.getData(), (int) blob.getSize());

    state.SetBytesProcessed (state.iterations() * (int64_t) blob.getSize());
}

/** What a host does on project load, for the state the plug-in saved. */
void BM_RestoreSavedState (benchmark::State& state)
{
    juce::MemoryBlock saved;
    TavreloProcessor writer;
    writer.getValueTreeState().getParameter ("enabled")->setValueNotifyingHost (0.0f);
    writer.getStateInformation (saved);
    runRestore (state, saved);
}

/** A damaged project's state: a root of 40,000 distinct attributes, 519 KB. */
void BM_RestoreWideState40000 (benchmark::State& state) { runRestore (state, stateBlob (wideRootText (40000))); }

/** The worst a state within the size bound can do. */
void BM_RestoreWidestAcceptedState (benchmark::State& state) { runRestore (state, stateBlob (widestAcceptedText())); }

/** A host's save of the project after it restored that state. */
void BM_SaveAfterWidestAcceptedState (benchmark::State& state)
{
    const auto blob = stateBlob (widestAcceptedText());
    TavreloProcessor processor;
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    juce::MemoryBlock saved;

    for (auto _ : state)
        processor.getStateInformation (saved);
}

/** Prints the table as usual, then the ratios the engine is held to. */
class RatioReporter final : public benchmark::ConsoleReporter
{
public:
    RatioReporter() : ConsoleReporter (OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                timeOf[run.benchmark_name()] = run.GetAdjustedRealTime();
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        auto& out = GetOutputStream();
        auto find = [&] (const std::string& prefix) -> const double* {
            for (const auto& [name, time] : timeOf)
                if (name.rfind (prefix, 0) == 0)
                    return &time;

            return nullptr;
        };

        auto ratio = [&] (const char* what, const std::string& a, const std::string& b, double goal) {
            const auto* x = find (a);
            const auto* y = find (b);

            if (x == nullptr || y == nullptr)
                return;

            const auto value = *x / *y;
            out << "  " << what << ": " << value;

            if (goal > 0.0)
                out << " (goal <= " << goal << ")" << (value <= goal ? "" : "  MISSED");

            out << "\n";
        };

        auto limit = [&] (const char* what, const std::string& name, double goalMs) {
            if (const auto* ms = find (name))
                out << "  " << what << ": " << *ms << " ms (goal < " << goalMs << " ms)" << (*ms < goalMs ? "" : "  MISSED") << "\n";
        };

        out << "\nMeasured in this run:\n";
        ratio ("dense traffic / bare copy", "BM_DenseTraffic", "BM_BareCopy", 2.0);
        ratio ("dense traffic through the processor / the engine alone", "BM_DenseTrafficThroughProcessor", "BM_DenseTraffic", 0.0);
        ratio ("2048 held note-offs / one held note-off", "BM_2048HeldNoteOffs", "BM_OneHeldNoteOff", 2.0);
        ratio ("reference model / dense traffic (the straightforward algorithm's cost)", "BM_DenseTrafficReferenceModel", "BM_DenseTraffic", 0.0);
        ratio ("restoring a 40,000-attribute state / restoring a saved state", "BM_RestoreWideState40000", "BM_RestoreSavedState", 2.0);
        ratio ("restoring the widest state within the size bound / restoring a saved state", "BM_RestoreWidestAcceptedState", "BM_RestoreSavedState", 0.0);
        limit ("restoring the widest state within the size bound", "BM_RestoreWidestAcceptedState", 10.0);
        limit ("saving after it", "BM_SaveAfterWidestAcceptedState", 10.0);
        limit ("destroying the update checker while the feed hangs", "BM_DestroyUpdateCheckerWhileFeedHangs", 200.0);
        limit ("destroying the telemetry client while the endpoint hangs", "BM_DestroyTelemetryClientWhileEndpointHangs", 200.0);
    }

private:
    std::map<std::string, double> timeOf; // in each benchmark's own unit
};
} // namespace

BENCHMARK (BM_BareCopy);
BENCHMARK (BM_EmptyBlocks);
BENCHMARK (BM_DenseTraffic);
BENCHMARK (BM_DenseTrafficThroughProcessor);
BENCHMARK (BM_DenseTrafficReferenceModel);
BENCHMARK (BM_OneHeldNoteOff);
BENCHMARK (BM_2048HeldNoteOffs);
BENCHMARK (BM_RestoreSavedState)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RestoreWideState40000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RestoreWidestAcceptedState)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SaveAfterWidestAcceptedState)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    // The kit benchmarks write settings: keep them out of the user's own folder.
    const auto home = juce::File::createTempFile ("sostra-bench-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    home.deleteRecursively();
    return 0;
}
