#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

/**
    A deliberately plain model of the note-hold engine, used as the reference that
    TavreloProcessor's output is compared against.

    It keeps the engine's state in the most literal form: two 16 × 128 tables, due positions
    counted from the start of the current block and shifted down by the block length at the end
    of every block, and full scans of both tables in channel-then-note order. Nothing here is
    optimised, so that every step can be checked by reading it.

    The host-facing side is reduced to what the engine sees: a block length, the block's MIDI,
    the "enabled" value, the sample rate, the re-arm request and whether the transport plays.
*/
class ReferenceEngine
{
public:
    /** What the host does before playback: sets the sample rate and prepares the processor,
        which forgets every note except those whose note-off it holds back; those go out at the
        start of the next block.
    */
    void prepareToPlay (double newSampleRate);

    /** Forgets notes as prepareToPlay does. */
    void releaseResources();

    /** The value of the "enabled" parameter; the engine is switched off while it is below 0.5. */
    void setEnabledValue (float newValue) { enabledValue = newValue; }

    void requestRearm() { rearmRequested = true; }

    /** Whether the host's transport plays during the next blocks. */
    void setPlaying (bool isPlaying) { playing = isPlaying; }

    /** The switched-on or switched-off path, depending on the "enabled" value. */
    void processBlock (int numSamples, juce::MidiBuffer& midiMessages);

    /** The path the host runs while it has the plug-in bypassed. */
    void processBlockBypassed (juce::MidiBuffer& midiMessages);

    /** The hold window in samples: 30 ms rounded to the nearest sample, 0 when unprepared. */
    static int holdSamplesFor (double rate);

    /** How often the interesting transitions happened, so that a randomised run can show it
        actually exercised them.
    */
    struct Coverage
    {
        int cancelledNoteOffs = 0;  ///< held note-offs cancelled by a note-on of the same note
        int expiredNoteOffs = 0;    ///< held note-offs sent when their window ran out
        int restartedWindows = 0;   ///< note-offs that replaced one already held back
        int releasedNotes = 0;      ///< note-offs with velocity 0 sent by a release of all notes
        int passedIdleNoteOffs = 0; ///< input note-offs for notes the engine was not sounding
        int endedAtStop = 0;        ///< merged notes ended because the transport stopped
    };

    const Coverage& getCoverage() const noexcept { return coverage; }

private:
    struct NoteState
    {
        int32_t heldCount = 0;
        bool sounding = false;
        bool merged = false; ///< a second strike was dropped since the input last ended all strikes
    };

    struct PendingNoteOff
    {
        bool pending = false;
        int32_t dueSample = 0;
        uint8_t velocity = 0;
    };

    static constexpr int numChannels = 16;
    static constexpr int numNotes = 128;
    static constexpr double noteOffHoldSeconds = 0.03;

    void resetNoteTables();
    void keepOnlyHeldNoteOffs();
    void releaseSoundingNotes (juce::MidiBuffer& out, int samplePosition);
    void emitDueNoteOffs (juce::MidiBuffer& out, int beforeSample);
    void passMidiThrough (juce::MidiBuffer& midiMessages);

    std::array<std::array<NoteState, numNotes>, numChannels> noteStates {};
    std::array<std::array<PendingNoteOff, numNotes>, numChannels> pendingNoteOffs {};
    bool rearmRequested = false;
    bool playing = false, wasPlaying = false;
    float enabledValue = 1.0f;
    double sampleRate = 0.0;
    Coverage coverage;
};
