#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "NoteMask.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

/**
    The note-hold engine: the MIDI logic that keeps notes sounding across the loop point of a
    looping clip, apart from the plug-in shell that hosts it.

    A host that loops a clip ends a note drawn to the clip's end with a note-off at the loop end
    and strikes it again at the loop start. The engine holds back each note-off that would end
    a sounding note for 30 ms; when the same note starts again inside that window, the held
    note-off and the new note-on are both dropped and the note sounds on. Held note-offs whose
    window runs out go out late, at the exact sample where the window ends. Those still held when
    the host prepares the processor again or releases its resources go out at the start of the
    next block.

    Overlapping strikes of one key are merged into one note, which ends with the note-off of the
    last strike. A host that stops its transport and releases each key it holds once would then
    leave such a note sounding; so when the transport stops, every merged note whose strikes
    the host has not all ended by the end of the first stopped block is ended on its last sample.

    The engine knows nothing of parameters, play heads or audio: its owner decides which path
    each block takes and tells it the block's length, the sample rate and whether the transport
    plays. Everything it does on the audio thread is allocation-free, lock-free and wait-free.
*/
class TavreloEngine final
{
public:
    TavreloEngine() = default;

    //==============================================================================
    /** How long a note-off is held back for a note-on of the same note to cancel it. */
    static constexpr double noteOffHoldSeconds = 0.03;

    /** The longest hold window in samples, whatever the sample rate. */
    static constexpr int maxHoldSamples = std::numeric_limits<int>::max() / 2;

    /** The hold window in samples at a sample rate: 0 when the rate is not above zero (or not a
        number), at most maxHoldSamples.
    */
    static int holdSamplesFor (double sampleRate) noexcept;

    /** Size reserved for the output event buffer in prepareToPlay; blocks whose output fits
        into it never allocate.
    */
    static constexpr int reservedOutputBytes = 64 * 1024;

    //==============================================================================
    /** Readies the engine for a period of playback: reserves its output buffer (this may
        allocate), restarts its sample clock, forgets every note still open and makes every
        held note-off due at the start of the next block. Never while a block runs.
    */
    void prepareToPlay();

    /** Forgets notes as prepareToPlay does, at the end of a period of playback. */
    void releaseResources() noexcept;

    /** Asks for every note the engine is sounding to be released at the start of the next
        block that takes the note-hold path, so that the next loop pass strikes its notes
        afresh. Any thread; never blocks. While blocks only pass MIDI through, the request waits.
    */
    void requestRearm() noexcept;

    /** The note-hold path, for a switched-on block: rewrites `midiMessages` in place. Events
        placed outside the block are moved to its first or last sample.

        @param midiMessages  the block's input, replaced by its output
        @param numSamples    the block's length; 0 puts every event at sample 0
        @param sampleRate    the rate the hold window is measured at (0 or less: no window)
        @param isPlaying     whether the host's transport plays during the block
    */
    void processBlock (juce::MidiBuffer& midiMessages, int numSamples, double sampleRate, bool isPlaying) noexcept;

    /** The path of a switched-off or bypassed block: note-offs with velocity 0 at sample 0 for
        every note the engine was sounding, then the input unchanged at the positions it came
        with. The tables are idle afterwards.
    */
    void passMidiThrough (juce::MidiBuffer& midiMessages) noexcept;

private:
    //==============================================================================
    struct NoteState
    {
        int32_t heldCount = 0; ///< input note-ons not yet matched by an input note-off
        bool sounding = false; ///< a note-on went downstream and its note-off has not
        bool merged = false;   ///< a strike was dropped into the sounding note since the input last
                               ///< ended all of its strikes: a host that counts keys may end it once
    };

    struct PendingNoteOff
    {
        bool pending = false;
        int64_t dueSample = 0; ///< on the engine's running sample clock (samplesProcessed)
        uint8_t velocity = 0;
    };

    void resetNoteTables() noexcept;
    void keepOnlyHeldNoteOffs() noexcept;
    void releaseSoundingNotes (juce::MidiBuffer& out, int samplePosition) noexcept;
    void endMergedNotes (juce::MidiBuffer& out, int samplePosition) noexcept;
    void emitDueNoteOffs (juce::MidiBuffer& out, int beforeSample) noexcept;
    void handleEvent (juce::MidiBuffer& out, const juce::MidiMessageMetadata& event, int pos, int holdSamples) noexcept;
    void beginOutput() noexcept;

    //==============================================================================
    std::array<std::array<NoteState, NoteMask::numNotes>, NoteMask::numChannels> noteStates {};
    std::array<std::array<PendingNoteOff, NoteMask::numNotes>, NoteMask::numChannels> pendingNoteOffs {};
    std::atomic<bool> rearmRequested { false };

    // Whether the last note-hold block saw the transport playing.
    bool transportWasPlaying = false;

    // Indexes over the tables so that the audio thread visits only the notes in use. A note that
    // is pending is always sounding, and a note with an open note-on is always sounding, so
    // `soundingSlots` covers every entry that is not idle.
    NoteMask soundingSlots, pendingSlots;

    // Due positions count on this clock instead of from each block's start, so held note-offs
    // never need shifting at a block's end. No pending entry is due before `earliestDue`; it may
    // be lower than the true minimum after a cancellation, which only costs one extra look.
    int64_t samplesProcessed = 0;
    int64_t earliestDue = std::numeric_limits<int64_t>::max();

    juce::MidiBuffer outputBuffer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavreloEngine)
};
