// The note-hold engine, driven alone: hand-worked cases with exact expected output (the same
// cases run through each plug-in whole in PluginMidiTests.cpp), and a randomised comparison of
// the engine against the plain reference model of the same behaviour.

#include "support/EngineCases.h"
#include "TavreloEngine.h"

#include <gtest/gtest.h>

#include <limits>

using namespace engine_cases;

TEST_P (NoteHoldEdgeCase, EngineProducesExactOutput)
{
    RealEngine engine;
    runEdgeCase (engine, GetParam(), "engine");
}

// The randomised comparison below is only as good as the model, so the model must get every
// worked case right too.
TEST_P (NoteHoldEdgeCase, ReferenceModelProducesExactOutput)
{
    ModelEngine model;
    runEdgeCase (model, GetParam(), "reference model");
}

INSTANTIATE_TEST_SUITE_P (NoteHoldEngine, NoteHoldEdgeCase, ::testing::ValuesIn (edgeCases()),
                          edgeCaseName);

TEST (NoteHoldEngine, HoldWindowFollowsTheSampleRate)
{
    const struct
    {
        double sampleRate;
        int samples;
    } cases[] {
        { 44100.0, 1323 },
        { 48000.0, 1440 },
        { 96000.0, 2880 },
        { 150.0, 4 },
        { 0.0, 0 },
        { -48000.0, 0 },
        { std::numeric_limits<double>::quiet_NaN(), 0 },
        // Absurd rates stop at the longest window instead of wrapping negative.
        { 7.0e10, TavreloEngine::maxHoldSamples },
        { 1.0e300, TavreloEngine::maxHoldSamples },
        { std::numeric_limits<double>::infinity(), TavreloEngine::maxHoldSamples },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (TavreloEngine::holdSamplesFor (c.sampleRate), c.samples) << c.sampleRate << " Hz";
        EXPECT_EQ (ReferenceEngine::holdSamplesFor (c.sampleRate), c.samples) << c.sampleRate << " Hz";
    }
}

TEST (NoteHoldEngine, MatchesReferenceModelOnRandomStreams)
{
    ReferenceEngine::Coverage coverage;

    for (uint32_t seed = 1; seed <= 200; ++seed)
    {
        EngineComparison engines;

        if (! outputsMatchOnRandomStream (engines, seed, 400, coverage))
            return;
    }

    // The streams must actually reach the engine's interesting transitions.
    EXPECT_GT (coverage.cancelledNoteOffs, 1000);
    EXPECT_GT (coverage.expiredNoteOffs, 1000);
    EXPECT_GT (coverage.restartedWindows, 500);
    EXPECT_GT (coverage.releasedNotes, 1000);
    EXPECT_GT (coverage.passedIdleNoteOffs, 1000);
    EXPECT_GT (coverage.endedAtStop, 100);
}
