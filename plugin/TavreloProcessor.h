#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "TavreloEngine.h"
#include "Announcer.h"
#include "Browser.h"
#include "TelemetryClient.h"
#include "UpdateChecker.h"

#include <atomic>

/**
    Sostra's audio processor: a MIDI effect that keeps notes sounding across the loop point of a
    looping clip.

    This is the shell a host sees: the plug-in's identity, its one parameter and the state that
    holds it, the editor, and the maker's kit (the update check, usage pings). The MIDI itself
    is the note-hold engine's (TavreloEngine), which the processor owns and feeds each block
    with the path the switch and the host's bypass choose, the sample rate and the transport.

    The same processor is two plug-ins (see Product): Sostra, and Sostra Audio for the hosts
    that open no plug-in without audio. They differ in their name and audio buses only.
*/
class TavreloProcessor final : public juce::AudioProcessor
{
public:
    /** Which of the two plug-ins built from this code an instance is. Each is a module of its
        own, with its own plug-in code, so a host never takes one for the other.
    */
    enum class Product
    {
        /** "Sostra": a MIDI effect, MIDI in and out and no audio buses at all. */
        sostra,

        /** "Sostra Audio": the same MIDI, with a stereo audio input and output whose audio passes
            through untouched, for hosts that refuse a plug-in without audio (Ableton Live) or
            set up a MIDI plug-in only as a synth with audio (Cakewalk).
        */
        sostraAudio
    };

    /** An instance of `product` whose editor opens its links in `browser` and says what changes
        while the user waits through `announcer` (both must outlive it): the system's for a host,
        ones of their own for tests and tools.
    */
    explicit TavreloProcessor (malvex::Browser& browser = malvex::Browser::system(),
                               malvex::Announcer& announcer = malvex::Announcer::system(),
                               Product product = Product::sostra);
    ~TavreloProcessor() override;

    /** The plug-in this instance is. */
    Product getProduct() const noexcept { return product; }

    /** The name a host shows for `product`: "Sostra" or "Sostra Audio". */
    static juce::String getProductName (Product product);

    /** The on/off switch's parameter, the plug-in's only one: hosts store and automate it by this. */
    static constexpr const char* enabledParameterId = "enabled";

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
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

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
    /** The parameter tree; the editor binds its on/off switch to enabledParameterId through it. */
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

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    static BusesProperties busesOf (Product product);

    /** Audio passes through as it came; the output channels that no input feeds are silenced. */
    void passAudioThrough (juce::AudioBuffer<float>& buffer) const noexcept;

    //==============================================================================
    const Product product;
    malvex::Browser& browser;
    malvex::Announcer& announcer;
    juce::AudioProcessorValueTreeState valueTreeState;
    malvex::UpdateChecker updateChecker;
    malvex::TelemetryClient telemetryClient;

    std::atomic<float>* enabledValue = nullptr;

    TavreloEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavreloProcessor)
};
