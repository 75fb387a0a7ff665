#include "support/EngineCases.h"

#include <algorithm>
#include <random>
#include <sstream>

namespace engine_cases
{
void runEdgeCase (EngineComparison::Side& engine, const EdgeCase& edgeCase, const char* engineName)
{
    if (edgeCase.sampleRate > 0.0)
        engine.prepare (edgeCase.sampleRate);

    for (size_t i = 0; i < edgeCase.blocks.size(); ++i)
    {
        const auto& b = edgeCase.blocks[i];

        if (b.releaseBefore)
            engine.releaseResources();

        if (b.prepareBefore >= 0.0)
            engine.prepare (b.prepareBefore);

        if (b.rearmBefore)
            engine.requestRearm();

        if (b.path != Path::bypassed)
            engine.setEnabled (b.path == Path::on);

        engine.setPlaying (b.playing);

        const auto output = engine.process (b.numSamples, b.path == Path::bypassed, b.input);

        EXPECT_EQ (output, b.expected) << engineName << ", block " << i << ", input " << describe (b.input);
        EXPECT_EQ (engine.audioFault(), "") << engineName << ", block " << i;
    }
}

//==============================================================================
// At 48000 Hz the hold window is 1440 samples.
std::vector<EdgeCase> edgeCases()
{
    // One event a line, each block's input before what must come out: a layout clang-format would join.
    // clang-format off
    return {
        { "NoteOffThenNoteOnAtSamePositionKeepsTheNote", 48000.0,
          {
              block (512, { { 0, noteOn (1, 60, 100) },
                            { 100, noteOff (1, 60, 64) },
                            { 100, noteOn (1, 60, 90) } },
                          { { 0, noteOn (1, 60, 100) } }),
              // The restarted note is open once: its next note-off is held back and goes out.
              block (512, { { 10, noteOff (1, 60, 50) } }, {}),
              block (1024, {}, { { 938, noteOff (1, 60, 50) } })
          } },

        { "NoteOffThenNoteOnAtSamePositionWhenUnprepared", 0.0,
          {
              block (512, { { 0, noteOn (1, 60, 100) },
                            { 100, noteOff (1, 60, 64) },
                            { 100, noteOn (1, 60, 90) } },
                          { { 0, noteOn (1, 60, 100) } }),
              // A window of 0: held until the next event at a later position, sent at its own.
              block (512, { { 200, noteOff (1, 60, 64) },
                            { 200, cc (1, 1, 5) },
                            { 300, cc (1, 1, 6) } },
                          { { 200, cc (1, 1, 5) },
                            { 200, noteOff (1, 60, 64) },
                            { 300, cc (1, 1, 6) } }),
              block (64, { { 5, noteOn (1, 60, 100) },
                           { 6, noteOff (1, 60, 1) } },
                         { { 5, noteOn (1, 60, 100) },
                           { 6, noteOff (1, 60, 1) } })
          } },

        { "LoopRestartHeldNoteOffRunsOutAfterFourBlocks", 48000.0,
          {
              block (512, { { 0, noteOn (1, 60, 100) } }, { { 0, noteOn (1, 60, 100) } }),
              block (512, { { 500, noteOff (1, 60, 64) } }, {}),
              block (512, {}, {}),
              block (512, {}, {}),
              block (512, {}, { { 404, noteOff (1, 60, 64) } }),
              block (512, {}, {})
          } },

        { "LoopRestartInNextBlockCancelsHeldNoteOff", 48000.0,
          {
              block (512, { { 0, noteOn (1, 60, 100) } }, { { 0, noteOn (1, 60, 100) } }),
              block (512, { { 500, noteOff (1, 60, 64) } }, {}),
              block (512, { { 0, noteOn (1, 60, 100) } }, {}),
              block (4096, {}, {})
          } },

        { "NoteOnExactlyAtDuePositionCancels", 48000.0,
          {
              block (4096, { { 0, noteOn (1, 60, 100) },
                             { 100, noteOff (1, 60, 64) },
                             { 1540, noteOn (1, 60, 90) } },
                           { { 0, noteOn (1, 60, 100) } }),
              block (4096, {}, {})
          } },

        { "NoteOnOneSampleAfterDuePositionStartsANewNote", 48000.0,
          {
              block (4096, { { 0, noteOn (1, 60, 100) },
                             { 100, noteOff (1, 60, 64) },
                             { 1541, noteOn (1, 60, 90) } },
                           { { 0, noteOn (1, 60, 100) },
                             { 1540, noteOff (1, 60, 64) },
                             { 1541, noteOn (1, 60, 90) } })
          } },

        { "EventAtDuePositionGoesOutBeforeTheHeldNoteOff", 48000.0,
          {
              block (4096, { { 0, noteOn (1, 60, 100) },
                             { 100, noteOff (1, 60, 64) },
                             { 1540, cc (1, 1, 1) } },
                           { { 0, noteOn (1, 60, 100) },
                             { 1540, cc (1, 1, 1) },
                             { 1540, noteOff (1, 60, 64) } })
          } },

        { "ZeroLengthNoteLastsTheWindowAt48000", 48000.0,
          {
              block (2048, { { 10, noteOn (1, 60, 100) },
                             { 10, noteOff (1, 60, 64) } },
                           { { 10, noteOn (1, 60, 100) },
                             { 1450, noteOff (1, 60, 64) } })
          } },

        { "ZeroLengthNoteLastsTheWindowAt44100", 44100.0,
          {
              block (2048, { { 10, noteOn (1, 60, 100) },
                             { 10, noteOff (1, 60, 64) } },
                           { { 10, noteOn (1, 60, 100) },
                             { 1333, noteOff (1, 60, 64) } })
          } },

        // 150 Hz gives exactly 4.5 samples, which rounds to the even neighbour.
        { "HoldWindowHalfRoundsToEven", 150.0,
          {
              block (64, { { 10, noteOn (1, 60, 100) },
                           { 10, noteOff (1, 60, 64) } },
                         { { 10, noteOn (1, 60, 100) },
                           { 14, noteOff (1, 60, 64) } })
          } },

        // The first note-off closes only one of the two note-ons: nothing is held for it.
        { "OverlappingNoteOnsEndWithTheLastNoteOff", 48000.0,
          {
              block (8192, { { 0, noteOn (1, 60, 100) },
                             { 10, noteOn (1, 60, 80) },
                             { 20, noteOff (1, 60, 30) },
                             { 2000, noteOff (1, 60, 40) } },
                           { { 0, noteOn (1, 60, 100) },
                             { 3440, noteOff (1, 60, 40) } })
          } },

        // A host that counts keys, not strikes, releases the key once when it stops: the merged
        // note ends on the last sample of the first stopped block, and the host's late note-off
        // passes on as one for a note not sounding. The note struck once sounds on.
        { "OverlappingStrikesReleasedOnceEndWhenTheTransportStops", 48000.0,
          {
              block (512, { { 0, noteOn (1, 60, 100) },
                            { 0, noteOn (1, 61, 100) },
                            { 100, noteOn (1, 60, 90) } },
                          { { 0, noteOn (1, 60, 100) },
                            { 0, noteOn (1, 61, 100) } }).whilePlaying(),
              block (512, { { 500, noteOff (1, 60, 64) } }, {}).whilePlaying(),
              block (512, { { 5, cc (1, 1, 1) } }, { { 5, cc (1, 1, 1) },
                                                     { 511, noteOff (1, 60, 0) } }),
              block (512, {}, {}),
              block (4096, { { 10, noteOff (1, 60, 64) } }, { { 10, noteOff (1, 60, 64) } })
          } },

        // The host's one note-off in the first stopped block is dropped like any other; strikes
        // merged before all ended and a cancelled note-off do not count, only those since.
        { "MergedNoteEndsAfterTheHostsNoteOffInTheStoppingBlock", 48000.0,
          {
              block (512, { { 0, noteOn (1, 60, 100) },
                            { 10, noteOn (1, 60, 90) },
                            { 20, noteOff (1, 60, 64) },
                            { 30, noteOff (1, 60, 64) },
                            { 40, noteOn (1, 60, 80) },
                            { 50, noteOn (1, 60, 80) } },
                          { { 0, noteOn (1, 60, 100) } }).whilePlaying(),
              block (512, { { 0, cc (1, 64, 0) },
                            { 300, noteOff (1, 60, 64) } },
                          { { 0, cc (1, 64, 0) },
                            { 511, noteOff (1, 60, 0) } }),
              block (4096, {}, {})
          } },

        // A host that releases every strike, in the stopping block too, sees its notes end late
        // as ever; a stop on its own ends nothing.
        { "NotesWhoseStrikesAllEndSoundOnThroughAStop", 48000.0,
          {
              block (512, { { 0, noteOn (1, 60, 100) },
                            { 0, noteOn (2, 70, 100) },
                            { 10, noteOn (2, 70, 100) },
                            { 20, noteOff (2, 70, 64) },
                            { 400, noteOff (2, 70, 50) },
                            { 500, noteOn (3, 80, 100) },
                            { 510, noteOn (3, 80, 100) } },
                          { { 0, noteOn (1, 60, 100) },
                            { 0, noteOn (2, 70, 100) },
                            { 500, noteOn (3, 80, 100) } }).whilePlaying(),
              block (2048, { { 100, noteOff (3, 80, 1) },
                             { 200, noteOff (3, 80, 2) },
                             { 1000, noteOff (1, 60, 64) } },
                           { { 1328, noteOff (2, 70, 50) },
                             { 1640, noteOff (3, 80, 2) } }),
              block (2048, {}, { { 392, noteOff (1, 60, 64) } })
          } },

        // A note-off for a note the engine is not sounding goes on unchanged at its position:
        // downstream the note may still sound, and an extra note-off harms nothing.
        { "NoteOffForNoteNotSoundingPassesThrough", 48000.0,
          {
              block (512, { { 0, noteOn (1, 61, 100) },
                            { 5, noteOff (1, 62, 64) },
                            { 6, noteOff (2, 61, 64) },
                            { 7, noteOn (3, 61, 0) } },
                          { { 0, noteOn (1, 61, 100) },
                            { 5, noteOff (1, 62, 64) },
                            { 6, noteOff (2, 61, 64) },
                            { 7, noteOn (3, 61, 0) } }),
              block (4096, {}, {})
          } },

        { "NoteOffAfterRearmPassesThrough", 48000.0,
          {
              block (512, { { 0, noteOn (1, 60, 100) } }, { { 0, noteOn (1, 60, 100) } }),
              block (512, { { 10, noteOff (1, 60, 64) } }, { { 0, noteOff (1, 60, 0) },
                                                             { 10, noteOff (1, 60, 64) } }).afterRearm(),
              block (4096, {}, {})
          } },

        { "NoteOffAfterAllSoundOffPassesThrough", 48000.0,
          {
              block (512, { { 0, noteOn (1, 60, 100) },
                            { 10, cc (1, 120, 0) },
                            { 20, noteOff (1, 60, 64) } },
                          { { 0, noteOn (1, 60, 100) },
                            { 10, noteOff (1, 60, 0) },
                            { 10, cc (1, 120, 0) },
                            { 20, noteOff (1, 60, 64) } }),
              block (4096, {}, {})
          } },

        // The synth downstream would otherwise hang on these notes.
        { "NoteStartedWhileSwitchedOffEndsOnceOn", 48000.0,
          {
              block (512, { { 0, noteOn (1, 60, 100) } }, { { 0, noteOn (1, 60, 100) } }).switchedOff(),
              block (512, { { 10, noteOff (1, 60, 64) } }, { { 10, noteOff (1, 60, 64) } }),
              block (4096, {}, {})
          } },

        { "NoteStartedWhileBypassedEndsAfterwards", 48000.0,
          {
              block (512, { { 0, noteOn (1, 60, 100) } }, { { 0, noteOn (1, 60, 100) } }).bypassed(),
              block (512, { { 10, noteOff (1, 60, 64) } }, { { 10, noteOff (1, 60, 64) } }),
              block (4096, {}, {})
          } },

        { "NoteSoundingWhenPrepareClearedTheTablesEndsAfterwards", 48000.0,
          {
              block (512, { { 0, noteOn (1, 60, 100) } }, { { 0, noteOn (1, 60, 100) } }),
              block (512, { { 10, noteOff (1, 60, 64) } }, { { 10, noteOff (1, 60, 64) } }).afterPrepareAt (48000.0),
              block (4096, {}, {})
          } },

        // A note still open twice is sounding: its first note-off is dropped as before.
        { "NoteOffOfAStillOpenNoteIsDropped", 48000.0,
          {
              block (512, { { 0, noteOn (1, 60, 100) },
                            { 1, noteOn (1, 60, 90) },
                            { 10, noteOff (1, 60, 64) } },
                          { { 0, noteOn (1, 60, 100) } })
          } },

        { "RepeatedNoteOffRestartsTheWindowWithTheLaterVelocity", 48000.0,
          {
              block (4096, { { 0, noteOn (1, 60, 100) },
                             { 100, noteOff (1, 60, 10) },
                             { 600, noteOff (1, 60, 70) } },
                           { { 0, noteOn (1, 60, 100) },
                             { 2040, noteOff (1, 60, 70) } })
          } },

        { "ReleaseVelocityIsLimitedTo127", 48000.0,
          {
              block (2048, { { 0, noteOn (1, 60, 100) },
                             { 10, { 0x80, 60, 200 } } },
                           { { 0, noteOn (1, 60, 100) },
                             { 1450, noteOff (1, 60, 127) } })
          } },

        { "AllNotesOffOnChannel5EndsNotesOnEveryChannel", 48000.0,
          {
              block (512, { { 0, noteOn (1, 60, 100) },
                            { 1, noteOn (5, 40, 100) },
                            { 2, noteOn (5, 20, 100) },
                            { 3, noteOn (1, 70, 100) },
                            { 50, noteOff (1, 70, 30) },
                            { 100, cc (5, 123, 0) } },
                          { { 0, noteOn (1, 60, 100) },
                            { 1, noteOn (5, 40, 100) },
                            { 2, noteOn (5, 20, 100) },
                            { 3, noteOn (1, 70, 100) },
                            { 100, noteOff (1, 60, 0) },
                            { 100, noteOff (1, 70, 0) },
                            { 100, noteOff (5, 20, 0) },
                            { 100, noteOff (5, 40, 0) },
                            { 100, cc (5, 123, 0) } }),
              // The held note-off of 1/70 was discarded with the rest.
              block (4096, {}, {})
          } },

        { "RearmReleasesEverythingOnceAtStartOfNextBlock", 48000.0,
          {
              block (512, { { 0, noteOn (1, 60, 100) },
                            { 0, noteOn (2, 62, 100) },
                            { 400, noteOff (2, 62, 50) } },
                          { { 0, noteOn (1, 60, 100) },
                            { 0, noteOn (2, 62, 100) } }),
              block (2048, { { 0, noteOn (1, 64, 100) },
                             { 0, cc (1, 7, 0) } },
                           { { 0, noteOff (1, 60, 0) },
                             { 0, noteOff (2, 62, 0) },
                             { 0, noteOn (1, 64, 100) },
                             { 0, cc (1, 7, 0) } }).afterRearm(),
              // Already ended by the re-arm, so its late note-off goes on as it came.
              block (4096, { { 10, noteOff (2, 62, 50) } }, { { 10, noteOff (2, 62, 50) } })
          } },

        { "SwitchingOffReleasesThenPassesThrough", 48000.0,
          {
              block (512, { { 0, noteOn (1, 60, 100) },
                            { 0, noteOn (3, 50, 90) },
                            { 200, noteOff (3, 50, 20) } },
                          { { 0, noteOn (1, 60, 100) },
                            { 0, noteOn (3, 50, 90) } }),
              block (512, { { 0, cc (1, 7, 100) },
                            { 5, noteOff (1, 60, 64) },
                            { 300, noteOff (3, 50, 20) } },
                          { { 0, noteOff (1, 60, 0) },
                            { 0, noteOff (3, 50, 0) },
                            { 0, cc (1, 7, 100) },
                            { 5, noteOff (1, 60, 64) },
                            { 300, noteOff (3, 50, 20) } }).switchedOff(),
              block (512, { { 10, noteOn (1, 60, 100) },
                            { 20, noteOff (1, 60, 64) },
                            { 30, noteOff (1, 60, 64) } },
                          { { 10, noteOn (1, 60, 100) },
                            { 20, noteOff (1, 60, 64) },
                            { 30, noteOff (1, 60, 64) } }).switchedOff(),
              block (4096, {}, {})
          } },

        { "BypassReleasesThenPassesThroughAtOriginalPositions", 48000.0,
          {
              block (512, { { 0, noteOn (1, 60, 100) } }, { { 0, noteOn (1, 60, 100) } }),
              block (512, { { -3, cc (1, 1, 1) },
                            { 0, cc (1, 1, 2) },
                            { 700, cc (1, 1, 3) } },
                          { { -3, cc (1, 1, 1) },
                            { 0, noteOff (1, 60, 0) },
                            { 0, cc (1, 1, 2) },
                            { 700, cc (1, 1, 3) } }).bypassed(),
              block (512, { { -3, cc (1, 1, 1) },
                            { 700, noteOff (1, 60, 64) } },
                          { { -3, cc (1, 1, 1) },
                            { 700, noteOff (1, 60, 64) } }).bypassed()
          } },

        { "OutOfRangePositionsAreClampedWhenOn", 48000.0,
          {
              block (512, { { -5, noteOn (1, 60, 100) },
                            { -1, cc (1, 1, 1) },
                            { 600, cc (1, 1, 2) },
                            { 700, noteOff (1, 60, 64) } },
                          { { 0, noteOn (1, 60, 100) },
                            { 0, cc (1, 1, 1) },
                            { 511, cc (1, 1, 2) } }),
              // Held from the clamped position 511.
              block (2048, {}, { { 1439, noteOff (1, 60, 64) } }),
              block (512, { { -5, cc (1, 1, 1) },
                            { 600, cc (1, 1, 2) } },
                          { { -5, cc (1, 1, 1) },
                            { 600, cc (1, 1, 2) } }).switchedOff()
          } },

        { "NoteOnWithVelocityZeroIsSentAsNoteOff", 48000.0,
          {
              block (2048, { { 0, noteOn (2, 60, 100) },
                             { 10, noteOn (2, 60, 0) } },
                           { { 0, noteOn (2, 60, 100) },
                             { 1450, noteOff (2, 60, 0) } })
          } },

        // The host sent the held note-off before it prepared again, block size and rate changed:
        // it goes out first in the next block, and the engine then works at the new rate.
        { "PrepareToPlaySendsHeldNoteOffsAtTheNextBlocksStart", 48000.0,
          {
              block (512, { { 0, noteOn (1, 60, 100) },
                            { 100, noteOff (1, 60, 64) } },
                          { { 0, noteOn (1, 60, 100) } }),
              block (2048, { { 1500, cc (1, 1, 1) } }, { { 0, noteOff (1, 60, 64) },
                                                         { 1500, cc (1, 1, 1) } }).afterPrepareAt (44100.0),
              block (2048, { { 0, noteOn (1, 60, 100) },
                             { 10, noteOff (1, 60, 5) } },
                           { { 0, noteOn (1, 60, 100) },
                             { 1333, noteOff (1, 60, 5) } })
          } },

        // After a deactivation the held note-off ends the old note before the same note starts
        // again at sample 0; a note still open is forgotten and its note-off passes through.
        { "ReleaseResourcesSendsHeldNoteOffsAtTheNextBlocksStart", 48000.0,
          {
              block (512, { { 0, noteOn (1, 60, 100) },
                            { 0, noteOn (1, 62, 100) },
                            { 100, noteOff (1, 60, 64) } },
                          { { 0, noteOn (1, 60, 100) },
                            { 0, noteOn (1, 62, 100) } }),
              block (512, { { 0, noteOn (1, 60, 90) },
                            { 10, noteOff (1, 62, 30) } },
                          { { 0, noteOff (1, 60, 64) },
                            { 0, noteOn (1, 60, 90) },
                            { 10, noteOff (1, 62, 30) } }).afterReleaseAndPrepareAt (48000.0),
              block (4096, {}, {})
          } },

        // A block that releases every note sends the held note-off among them, once.
        { "HeldNoteOffAfterPrepareGoesOutOnceWhenSwitchedOff", 48000.0,
          {
              block (512, { { 0, noteOn (1, 60, 100) },
                            { 100, noteOff (1, 60, 64) } },
                          { { 0, noteOn (1, 60, 100) } }),
              block (512, { { 5, cc (1, 1, 1) } }, { { 0, noteOff (1, 60, 0) },
                                                     { 5, cc (1, 1, 1) } }).switchedOff().afterPrepareAt (48000.0),
              block (4096, {}, {})
          } },

        { "HeldNoteOffAfterPrepareGoesOutOnceOnRearm", 48000.0,
          {
              block (512, { { 0, noteOn (1, 60, 100) },
                            { 0, noteOn (1, 61, 100) },
                            { 100, noteOff (1, 60, 64) } },
                          { { 0, noteOn (1, 60, 100) },
                            { 0, noteOn (1, 61, 100) } }),
              block (512, {}, { { 0, noteOff (1, 60, 0) } }).afterRearm().afterPrepareAt (48000.0),
              block (4096, {}, {})
          } },

        { "ZeroLengthBlockPutsEventsAtZeroAndKeepsHeldNoteOffs", 48000.0,
          {
              block (512, { { 0, noteOn (1, 60, 100) },
                            { 100, noteOff (1, 60, 64) } },
                          { { 0, noteOn (1, 60, 100) } }),
              block (0, { { -3, cc (1, 1, 1) },
                          { 7, cc (1, 1, 2) } },
                        { { 0, cc (1, 1, 1) },
                          { 0, cc (1, 1, 2) } }),
              block (2048, {}, { { 1028, noteOff (1, 60, 64) } })
          } },

        { "HeldNoteOffDelayIsExactAcrossOddBlockLengths", 48000.0,
          {
              block (1, { { 0, noteOn (1, 60, 100) },
                          { 0, noteOff (1, 60, 64) } },
                        { { 0, noteOn (1, 60, 100) } }),
              block (0, {}, {}),
              block (7, {}, {}),
              block (1000, {}, {}),
              block (3000, {}, { { 432, noteOff (1, 60, 64) } })
          } },

        { "DueNoteOffsGoOutInChannelThenNoteOrderBeforeLaterEvents", 48000.0,
          {
              block (4096, { { 0, noteOn (2, 10, 100) },
                             { 0, noteOn (1, 91, 100) },
                             { 0, noteOn (1, 90, 100) },
                             { 50, noteOff (2, 10, 1) },
                             { 50, noteOff (1, 91, 2) },
                             { 55, noteOff (1, 90, 3) },
                             { 1600, cc (1, 1, 1) } },
                           { { 0, noteOn (2, 10, 100) },
                             { 0, noteOn (1, 91, 100) },
                             { 0, noteOn (1, 90, 100) },
                             { 1490, noteOff (1, 91, 2) },
                             { 1490, noteOff (2, 10, 1) },
                             { 1495, noteOff (1, 90, 3) },
                             { 1600, cc (1, 1, 1) } })
          } },

        { "OtherChannelsAndNotesAreIndependent", 48000.0,
          {
              block (4096, { { 0, noteOn (1, 60, 100) },
                             { 100, noteOff (1, 60, 64) },
                             { 100, noteOn (2, 60, 100) },
                             { 200, noteOn (1, 61, 100) } },
                           { { 0, noteOn (1, 60, 100) },
                             { 100, noteOn (2, 60, 100) },
                             { 200, noteOn (1, 61, 100) },
                             { 1540, noteOff (1, 60, 64) } })
          } },

        // Note bytes of 128 or more and truncated note events are passed on as they came and
        // never touch the note 72 that is sounding (200 & 0x7f == 72).
        { "MalformedNoteEventsPassThroughUntouched", 48000.0,
          {
              block (512, { { 0, noteOn (1, 72, 100) },
                            { 10, { 0x80, 200, 0 } },
                            { 20, { 0x90, 200, 100 } },
                            { 30, { 0x80, 72 } },
                            { 40, { 0x90, 72 } },
                            { 50, { 0xb0 } },
                            { 600, { 0x9f, 255, 255 } } },
                          { { 0, noteOn (1, 72, 100) },
                            { 10, { 0x80, 200, 0 } },
                            { 20, { 0x90, 200, 100 } },
                            { 30, { 0x80, 72 } },
                            { 40, { 0x90, 72 } },
                            { 50, { 0xb0 } },
                            { 511, { 0x9f, 255, 255 } } }),
              block (4096, { { 10, noteOff (1, 72, 64) } }, { { 1450, noteOff (1, 72, 64) } })
          } },
    };
    // clang-format on
}

//==============================================================================
/** The random streams: block lengths, positions, events and choices, all drawn from one seed, so
    that a seed that fails can be run again.
*/
class RandomStream
{
public:
    explicit RandomStream (uint32_t seed) : rng (seed) {}

    int between (int low, int high) { return std::uniform_int_distribution<int> (low, high) (rng); }
    bool chance (double probability) { return std::bernoulli_distribution (probability) (rng); }

    template <typename T, size_t N>
    T oneOf (const T (&choices)[N]) { return choices[(size_t) between (0, (int) N - 1)]; }

    int blockLength()
    {
        const auto roll = between (0, 99);

        if (roll < 8)
            return 0;
        if (roll < 16)
            return 1;
        if (roll < 45)
            return between (2, 128);
        if (roll < 75)
            return 512;
        return between (129, 4096);
    }

    int position (int numSamples)
    {
        if (chance (0.03))
            return chance (0.5) ? between (-100, -1) : numSamples + between (0, 100);

        return between (0, std::max (numSamples - 1, 0));
    }

    // A small pool of channels and notes, so that notes collide, restart and overlap.
    int channel()
    {
        static const int channels[] { 1, 2, 16 };
        return oneOf (channels);
    }
    int note()
    {
        static const int notes[] { 0, 60, 61, 127 };
        return oneOf (notes);
    }

    Bytes event()
    {
        const auto roll = between (0, 99);

        if (roll < 30)
            return noteOn (channel(), note(), chance (0.1) ? 0 : between (1, 127));

        if (roll < 55)
        {
            static const int velocities[] { 0, 1, 64, 127, 200 };
            return noteOff (channel(), note(), oneOf (velocities));
        }

        if (roll < 58)
            return cc (channel(), chance (0.5) ? 123 : 120, 0);

        if (roll < 68)
        {
            static const int controllers[] { 1, 7, 64, 121, 122 };
            return cc (channel(), oneOf (controllers), between (0, 127));
        }

        if (roll < 75)
            return { (uint8_t) (0xe0 | (channel() - 1)), (uint8_t) between (0, 127), (uint8_t) between (0, 127) };

        if (roll < 79)
            return { (uint8_t) ((chance (0.5) ? 0xd0 : 0xc0) | (channel() - 1)), (uint8_t) between (0, 127) };

        if (roll < 87)
        {
            Bytes sysex { 0xf0 };

            for (int i = between (0, 22); --i >= 0;)
                sysex.push_back ((uint8_t) between (0, 127));

            sysex.push_back (0xf7);
            return sysex;
        }

        // Note events the engine must leave alone.
        const auto status = (uint8_t) ((chance (0.5) ? 0x90 : 0x80) | (channel() - 1));

        if (chance (0.5))
            return { status, (uint8_t) (128 + note()), (uint8_t) between (0, 255) };

        return { status, (uint8_t) note() };
    }

    std::vector<Event> blockEvents (int numSamples)
    {
        std::vector<Event> events;

        for (int i = between (0, 10); --i >= 0;)
        {
            const auto pos = position (numSamples);
            events.push_back ({ pos, event() });

            // A loop restart: the note-off at the loop end and the note-on at its start.
            if (chance (0.15))
            {
                const auto ch = channel();
                const auto n = note();
                const auto restartAt = chance (0.5) ? pos : position (numSamples);
                events.push_back ({ pos, noteOff (ch, n, 64) });
                events.push_back ({ restartAt, noteOn (ch, n, 100) });
            }
        }

        std::stable_sort (events.begin(), events.end(),
                          [] (const Event& a, const Event& b) { return a.position < b.position; });
        return events;
    }

private:
    std::mt19937 rng;
};

bool outputsMatchOnRandomStream (EngineComparison& engines, uint32_t seed, int numBlocks, ReferenceEngine::Coverage& coverage)
{
    RandomStream random (seed);

    static const double sampleRates[] { 44100.0, 48000.0, 96000.0, 22050.0, 8000.0, 1000.0, 150.0 };

    if (seed % 8 != 0) // every eighth stream starts unprepared
        engines.prepare (random.oneOf (sampleRates));

    auto enabled = true;
    auto playing = seed % 2 == 0;
    engines.setPlaying (playing);

    for (int blockIndex = 0; blockIndex < numBlocks; ++blockIndex)
    {
        if (random.chance (0.015))
            engines.prepare (random.oneOf (sampleRates));

        if (random.chance (0.005))
            engines.releaseResources();

        if (random.chance (0.06))
        {
            enabled = ! enabled;
            engines.setEnabled (enabled);
        }

        if (random.chance (0.04))
            engines.requestRearm();

        if (random.chance (0.05))
        {
            playing = ! playing;
            engines.setPlaying (playing);
        }

        const auto bypassed = random.chance (0.06);
        const auto numSamples = random.blockLength();
        const auto difference = engines.processBlock (numSamples, bypassed, random.blockEvents (numSamples));

        if (! difference.empty())
        {
            ADD_FAILURE() << "seed " << seed << ", " << difference;
            return false;
        }
    }

    const auto& c = engines.getModelCoverage();
    coverage.cancelledNoteOffs += c.cancelledNoteOffs;
    coverage.expiredNoteOffs += c.expiredNoteOffs;
    coverage.restartedWindows += c.restartedWindows;
    coverage.releasedNotes += c.releasedNotes;
    coverage.passedIdleNoteOffs += c.passedIdleNoteOffs;
    coverage.endedAtStop += c.endedAtStop;
    return true;
}
} // namespace engine_cases
