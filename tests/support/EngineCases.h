#pragma once

// The note-hold engine's worked cases, with the exact output each must give, and the randomised
// streams it is compared with the reference model on: shared by the tests of the engine alone
// (sostra_engine_tests) and those of the whole processor of each plug-in (sostra_plugin_tests).

#include "devsupport/EngineComparison.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace engine_cases
{
using midi_events::Bytes;
using midi_events::describe;
using midi_events::Event;
using midi_events::toBuffer;
using midi_events::toEvents;

inline Bytes noteOn (int channel, int note, int velocity) { return { (uint8_t) (0x90 | (channel - 1)), (uint8_t) note, (uint8_t) velocity }; }
inline Bytes noteOff (int channel, int note, int velocity) { return { (uint8_t) (0x80 | (channel - 1)), (uint8_t) note, (uint8_t) velocity }; }
inline Bytes cc (int channel, int controller, int value) { return { (uint8_t) (0xb0 | (channel - 1)), (uint8_t) controller, (uint8_t) value }; }

//==============================================================================
enum class Path
{
    on,
    off,
    bypassed
};

using RealEngine = EngineComparison::Engine;
using ModelEngine = EngineComparison::Model;

//==============================================================================
struct Block
{
    int numSamples = 0;
    std::vector<Event> input, expected;
    Path path = Path::on;
    bool rearmBefore = false;
    double prepareBefore = -1.0; ///< sample rate to prepare at before the block; < 0 for none
    bool releaseBefore = false;  ///< resources released before that
    bool playing = false;        ///< what the host's transport reports during the block

    Block whilePlaying() const
    {
        auto b = *this;
        b.playing = true;
        return b;
    }

    Block switchedOff() const
    {
        auto b = *this;
        b.path = Path::off;
        return b;
    }
    Block bypassed() const
    {
        auto b = *this;
        b.path = Path::bypassed;
        return b;
    }
    Block afterRearm() const
    {
        auto b = *this;
        b.rearmBefore = true;
        return b;
    }
    Block afterPrepareAt (double rate) const
    {
        auto b = *this;
        b.prepareBefore = rate;
        return b;
    }
    Block afterReleaseAndPrepareAt (double rate) const
    {
        auto b = afterPrepareAt (rate);
        b.releaseBefore = true;
        return b;
    }
};

inline Block block (int numSamples, std::vector<Event> input, std::vector<Event> expected)
{
    Block b;
    b.numSamples = numSamples;
    b.input = std::move (input);
    b.expected = std::move (expected);
    return b;
}

struct EdgeCase
{
    std::string name;
    double sampleRate = 0.0; ///< 0: the engine is never prepared
    std::vector<Block> blocks;
};

inline void PrintTo (const EdgeCase& edgeCase, std::ostream* os) { *os << edgeCase.name; }

/** Plays a worked case on `engine`, checking each block's output and, where the side has audio,
    that its audio is as it should be.
*/
void runEdgeCase (EngineComparison::Side& engine, const EdgeCase& edgeCase, const char* engineName);

/** Every worked case; at 48000 Hz the hold window is 1440 samples. */
std::vector<EdgeCase> edgeCases();

/** Feeds one random stream (which `seed` picks) of `numBlocks` blocks to both sides of
    `engines`; returns false at the first block where they differ, after reporting it, and adds
    what the model met to `coverage`.
*/
bool outputsMatchOnRandomStream (EngineComparison& engines, uint32_t seed, int numBlocks, ReferenceEngine::Coverage& coverage);

/** Gives each worked case a test of its own. */
class NoteHoldEdgeCase : public ::testing::TestWithParam<EdgeCase>
{};

/** The name a worked case's test takes. */
inline std::string edgeCaseName (const ::testing::TestParamInfo<EdgeCase>& paramInfo) { return paramInfo.param.name; }
} // namespace engine_cases
