// The MIDI of each plug-in, Sostra and Sostra Audio, each a whole processor driven through its
// parameter, the host's bypass and its play head: every worked case of the note-hold engine gives
// its exact output, and random streams give the reference model's, block for block. Each block's
// audio is checked too: Sostra Audio's comes out as it went in, Sostra's (which has no input) is
// silence. Processors check for updates once prepared, at the test build's service address.

#include "support/EngineCases.h"

#include <gtest/gtest.h>

using namespace engine_cases;

TEST_P (NoteHoldEdgeCase, SostraProducesExactOutput)
{
    EngineComparison::Processor sostra (TavreloProcessor::Product::sostra);
    runEdgeCase (sostra, GetParam(), "Sostra");
}

TEST_P (NoteHoldEdgeCase, SostraAudioProducesExactOutputAndPassesItsAudioThrough)
{
    EngineComparison::Processor sostraAudio (TavreloProcessor::Product::sostraAudio);
    runEdgeCase (sostraAudio, GetParam(), "Sostra Audio");
}

INSTANTIATE_TEST_SUITE_P (EachPlugin, NoteHoldEdgeCase, ::testing::ValuesIn (edgeCases()), edgeCaseName);

// The same streams through each plug-in whole: its MIDI is the model's, block for block, and its
// audio passes through (for Sostra Audio) or stays silent (for Sostra, which has none).
TEST (PluginMidi, BothPluginsMatchTheReferenceModelOnRandomStreams)
{
    for (const auto product : { TavreloProcessor::Product::sostra, TavreloProcessor::Product::sostraAudio })
    {
        SCOPED_TRACE (TavreloProcessor::getProductName (product));
        ReferenceEngine::Coverage coverage;

        for (uint32_t seed = 1; seed <= 40; ++seed)
        {
            EngineComparison engines (product);

            if (! outputsMatchOnRandomStream (engines, seed, 400, coverage))
                return;
        }

        EXPECT_GT (coverage.cancelledNoteOffs, 100);
        EXPECT_GT (coverage.expiredNoteOffs, 100);
        EXPECT_GT (coverage.endedAtStop, 10);
    }
}
