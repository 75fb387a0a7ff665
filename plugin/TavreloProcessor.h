#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "NoteMask.h"
#include "SostraIdentity.h"
#include "Announcer.h"
#include "Browser.h"
#include "TelemetryClient.h"
#include "UpdateChecker.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

/**
    Sostra's audio processor: a MIDI effect that keeps notes sounding across the loop point of a
    looping clip.

    A host that loops a clip ends a note drawn to the clip's end with a note-off at the loop end
    and strikes it again at the loop start. The processor holds back each note-off that would end
    a sounding note for 30 ms; when the same note starts again inside that window, the held
    note-off and the new note-on are both dropped and the note sounds on. Held note-offs whose
    window runs out go out late, at the exact sample where the window ends. Those still held when
    the host prepares the processor again or releases its resources go out at the start of the
    next block.

    Overlapping strikes of one key are merged into one note, which ends with the note-off of the
    last strike. A host that stops its transport and releases each key it holds once would then
    leave such a note sounding; so when the transport stops, every merged note whose strikes
    the host has not all ended by the end of the first stopped block is ended on its last sample.

    Everything on the audio thread is allocation-free, lock-free and wait-free.
*/
class TavreloProcessor final : public juce::AudioProcessor
{
public:
    /** An instance whose editor opens its links in `browser` and says what changes while the
        user waits through `announcer` (both must outlive it): the system's for a host, ones of
        their own for tests and tools.
    */
    explicit TavreloProcessor (malvex::Browser& browser = malvex::Browser::system(),
                               malvex::Announcer& announcer = malvex::Announcer::system());
    ~TavreloProcessor() override;

    /** Where the product's settings file lives, below the user's application-data folder; the
        kit's clients and the editor all share this one file.
    */
    static constexpr const char* settingsPath = SOSTRA_SETTINGS_PATH;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    /** The parameter tree; the editor binds its on/off switch to "enabled" through it. */
    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return valueTreeState; }

    /** The update check, started the first time a host prepares the instance to play or puts
        its editor on screen; the editor follows it.
    */
    malvex::UpdateChecker& getUpdateChecker() noexcept { return updateChecker; }

    /** Where the editor and its dialogs open web addresses. */
    malvex::Browser& getBrowser() const noexcept { return browser; }

    /** Where the editor and its dialogs say what changes while the user waits, for screen readers. */
    malvex::Announcer& getAnnouncer() const noexcept { return announcer; }

    /** Usage pings and consent; the editor and its dialogs reach them here. */
    malvex::TelemetryClient& getTelemetryClient() noexcept { return telemetryClient; }

    /** The word the usage ping uses for the plug-in format a host loaded the instance as. */
    static juce::String pluginFormatName (juce::AudioProcessor::WrapperType wrapperType);

    /** Asks the audio thread to release every note it is sounding at the start of the next
        switched-on block, so that the next loop pass strikes its notes afresh. Message thread;
        never blocks.
    */
    void requestRearm() noexcept;

    /** Starts the kit's background work (the update check) once a host puts the instance to use:
        prepares it to play, or shows its editor. Works once; message thread.
    */
    void startServices();

    /** The one rule for "on", the same as the parameter's own: a raw value of at least 0.5.
        Anything else, not-a-number included, is off.
    */
    static constexpr bool isSwitchedOn (float rawValue) noexcept { return rawValue >= 0.5f; }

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

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    static malvex::UpdateChecker::Config makeUpdateCheckerConfig();
    static malvex::TelemetryClient::Config makeTelemetryConfig (juce::AudioProcessor::WrapperType wrapperType);

    void resetNoteTables() noexcept;
    void keepOnlyHeldNoteOffs() noexcept;
    void releaseSoundingNotes (juce::MidiBuffer& out, int samplePosition) noexcept;
    void endMergedNotes (juce::MidiBuffer& out, int samplePosition) noexcept;
    void emitDueNoteOffs (juce::MidiBuffer& out, int beforeSample) noexcept;
    void passMidiThrough (juce::MidiBuffer& midiMessages) noexcept;
    void handleEvent (juce::MidiBuffer& out, const juce::MidiMessageMetadata& event, int pos, int holdSamples) noexcept;
    void beginOutput() noexcept;

    //==============================================================================
    malvex::Browser& browser;
    malvex::Announcer& announcer;
    juce::AudioProcessorValueTreeState valueTreeState;
    malvex::UpdateChecker updateChecker;
    malvex::TelemetryClient telemetryClient;

    std::atomic<float>* enabledValue = nullptr;

    std::array<std::array<NoteState, NoteMask::numNotes>, NoteMask::numChannels> noteStates {};
    std::array<std::array<PendingNoteOff, NoteMask::numNotes>, NoteMask::numChannels> pendingNoteOffs {};
    std::atomic<bool> rearmRequested { false };

    // Whether the last switched-on block saw the transport playing.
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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavreloProcessor)
};
