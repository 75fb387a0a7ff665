#include "TavreloProcessor.h"

#include "ServiceAddress.h"
#include "StateTextChecks.h"

#include "TavreloEditor.h"

#include "SostraBuildConfig.h"

namespace
{
const juce::String enabledParameterId { "enabled" };

constexpr uint8_t noteOffStatus = 0x80;
constexpr uint8_t noteOnStatus = 0x90;
constexpr uint8_t controlChangeStatus = 0xb0;
constexpr uint8_t allSoundOff = 120;
constexpr uint8_t allNotesOff = 123;

void addNoteOff (juce::MidiBuffer& out, int slot, uint8_t velocity, int position) noexcept
{
    const uint8_t bytes[] { (uint8_t) (noteOffStatus | (slot / NoteMask::numNotes)),
                            (uint8_t) (slot % NoteMask::numNotes),
                            velocity };
    out.addEvent (bytes, (int) sizeof (bytes), position);
}
} // namespace

//==============================================================================
TavreloProcessor::TavreloProcessor (malvex::Browser& browserToUse, malvex::Announcer& announcerToUse)
    : juce::AudioProcessor (BusesProperties()),
      browser (browserToUse),
      announcer (announcerToUse),
      valueTreeState (*this, nullptr, "TavreloState", createParameterLayout()),
      updateChecker (makeUpdateCheckerConfig()),
      telemetryClient (makeTelemetryConfig (wrapperType))
{
    enabledValue = valueTreeState.getRawParameterValue (enabledParameterId);

    // The update check waits for a host to put the instance to use (see startServices): tools
    // that only build an instance (and its editor) to describe it, such as the LV2 Turtle writer
    // and plug-in scanners, must never reach the maker's servers.
}

void TavreloProcessor::startServices()
{
    // Works once; a cached result is announced to a fully built processor.
    updateChecker.startCheck();
}

TavreloProcessor::~TavreloProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout TavreloProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { enabledParameterId, 1 },
                                                            "Enabled",
                                                            true));
    return layout;
}

malvex::UpdateChecker::Config TavreloProcessor::makeUpdateCheckerConfig()
{
    malvex::UpdateChecker::Config config;
    config.productSlug = SOSTRA_PRODUCT_SLUG;
    config.productName = SOSTRA_PRODUCT_NAME;
    config.productVersion = SOSTRA_VERSION_TEXT;
    config.feedUrl = ServiceAddress::getUrl (SOSTRA_UPDATE_FEED_PATH);
    config.settingsPath = settingsPath;
    // A feed on this machine (the tests', a developer's) changes its answer at will.
    config.askFeedEveryTime = SOSTRA_SERVICES_FOR_TESTS;
    return config;
}

malvex::TelemetryClient::Config TavreloProcessor::makeTelemetryConfig (juce::AudioProcessor::WrapperType type)
{
    malvex::TelemetryClient::Config config;
    config.productSlug = SOSTRA_PRODUCT_SLUG;
    config.productName = SOSTRA_PRODUCT_NAME;
    config.productVersion = SOSTRA_VERSION_TEXT;
    config.endpointUrl = ServiceAddress::getUrl ("/api/telemetry/heartbeat");
    config.settingsPath = settingsPath;
    config.pluginFormat = pluginFormatName (type);
    config.consentVersion = SOSTRA_CONSENT_VERSION;
    config.welcomeVersion = SOSTRA_WELCOME_VERSION;
    config.internalBuild = false;
    config.startupDelayMs = 15000;
    config.requestTimeoutMs = 10000;
    return config;
}

juce::String TavreloProcessor::pluginFormatName (juce::AudioProcessor::WrapperType type)
{
    switch (type)
    {
        case wrapperType_VST:
            return "vst";
        case wrapperType_VST3:
            return "vst3";
        case wrapperType_AudioUnit:
            return "au";
        case wrapperType_AudioUnitv3:
            return "auv3";
        case wrapperType_AAX:
            return "aax";
        case wrapperType_Standalone:
            return "standalone";
        case wrapperType_Unity:
            return "unity";
        case wrapperType_LV2:
            return "lv2";
        case wrapperType_Undefined:
            break;
    }

    return "unknown";
}

//==============================================================================
const juce::String TavreloProcessor::getName() const { return SOSTRA_PRODUCT_NAME; }

double TavreloProcessor::getTailLengthSeconds() const { return 0.0; }
bool TavreloProcessor::acceptsMidi() const { return true; }
bool TavreloProcessor::producesMidi() const { return true; }
bool TavreloProcessor::isMidiEffect() const { return true; }

juce::AudioProcessorEditor* TavreloProcessor::createEditor()
{
    // Not yet a sign of use: describers build an editor too, to read its size. The editor starts
    // the services once a host puts it on screen.
    return new TavreloEditor (*this);
}

bool TavreloProcessor::hasEditor() const { return true; }

int TavreloProcessor::getNumPrograms() { return 1; }
int TavreloProcessor::getCurrentProgram() { return 0; }
void TavreloProcessor::setCurrentProgram (int) {}
// Hosts list the one program by its name, and a VST3 host's program list may not hold a nameless entry.
const juce::String TavreloProcessor::getProgramName (int) { return "Default"; }
void TavreloProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void TavreloProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = valueTreeState.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void TavreloProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto tree = StateTextChecks::readState (data, sizeInBytes);

    if (! tree.isValid())
        return;

    StateTextChecks::replaceNonFiniteValues (tree, valueTreeState);
    valueTreeState.replaceState (tree);
}

//==============================================================================
int TavreloProcessor::holdSamplesFor (double sampleRate) noexcept
{
    if (! (sampleRate > 0.0))
        return 0;

    // Beyond about 7e10 Hz the window no longer fits an int (and infinity never does): it stops
    // at half the range, which leaves room for the block position it is added to.
    const auto samples = sampleRate * noteOffHoldSeconds;
    return samples < maxHoldSamples ? juce::roundToInt (samples) : maxHoldSamples;
}

void TavreloProcessor::requestRearm() noexcept
{
    rearmRequested.store (true);
}

void TavreloProcessor::prepareToPlay (double sampleRate, int)
{
    startServices();
    telemetryClient.preparePlaybackTracking (sampleRate);
    outputBuffer.ensureSize ((size_t) reservedOutputBytes);
    samplesProcessed = 0;
    keepOnlyHeldNoteOffs();
}

void TavreloProcessor::releaseResources()
{
    keepOnlyHeldNoteOffs();
}

//==============================================================================
void TavreloProcessor::resetNoteTables() noexcept
{
    soundingSlots.forEach ([this] (int slot) {
        noteStates[(size_t) (slot / NoteMask::numNotes)][(size_t) (slot % NoteMask::numNotes)] = {};
    });

    pendingSlots.forEach ([this] (int slot) {
        pendingNoteOffs[(size_t) (slot / NoteMask::numNotes)][(size_t) (slot % NoteMask::numNotes)] = {};
    });

    soundingSlots.clearAll();
    pendingSlots.clearAll();
    earliestDue = std::numeric_limits<int64_t>::max();
}

void TavreloProcessor::keepOnlyHeldNoteOffs() noexcept
{
    // The host sent the note-offs held back here before it stopped the audio, and will not send
    // them again: dropping them would leave their notes hanging downstream. Each is made due at
    // once, so the next block sends it at its start, whichever path that block takes (one that
    // releases every note sends it among them). Notes still open are forgotten; their note-offs
    // pass through as they come.
    soundingSlots.forEach ([this] (int slot) {
        if (! pendingSlots.contains (slot))
        {
            noteStates[(size_t) (slot / NoteMask::numNotes)][(size_t) (slot % NoteMask::numNotes)] = {};
            soundingSlots.clear (slot);
        }
    });

    const auto dueNow = samplesProcessed - 1;

    pendingSlots.forEach ([this, dueNow] (int slot) {
        pendingNoteOffs[(size_t) (slot / NoteMask::numNotes)][(size_t) (slot % NoteMask::numNotes)].dueSample = dueNow;
    });

    earliestDue = pendingSlots.isEmpty() ? std::numeric_limits<int64_t>::max() : dueNow;
}

void TavreloProcessor::releaseSoundingNotes (juce::MidiBuffer& out, int samplePosition) noexcept
{
    soundingSlots.forEach ([&] (int slot) { addNoteOff (out, slot, 0, samplePosition); });
    resetNoteTables();
}

void TavreloProcessor::endMergedNotes (juce::MidiBuffer& out, int samplePosition) noexcept
{
    // A note struck once whose key is still down stays: the user may be holding it. A held
    // note-off is never of a merged note, whose strikes are not all ended.
    soundingSlots.forEach ([&] (int slot) {
        auto& state = noteStates[(size_t) (slot / NoteMask::numNotes)][(size_t) (slot % NoteMask::numNotes)];

        if (state.merged)
        {
            addNoteOff (out, slot, 0, samplePosition);
            state = {};
            soundingSlots.clear (slot);
        }
    });
}

void TavreloProcessor::emitDueNoteOffs (juce::MidiBuffer& out, int beforeSample) noexcept
{
    const auto before = samplesProcessed + beforeSample;

    if (earliestDue >= before)
        return;

    auto nextEarliest = std::numeric_limits<int64_t>::max();

    pendingSlots.forEach ([&] (int slot) {
        const auto channelIndex = (size_t) (slot / NoteMask::numNotes);
        const auto note = (size_t) (slot % NoteMask::numNotes);
        auto& entry = pendingNoteOffs[channelIndex][note];

        if (entry.dueSample >= before)
        {
            nextEarliest = std::min (nextEarliest, entry.dueSample);
            return;
        }

        const auto position = (int) std::max (entry.dueSample - samplesProcessed, int64_t { 0 });
        addNoteOff (out, slot, entry.velocity, position);

        noteStates[channelIndex][note] = {};
        entry = {};
        soundingSlots.clear (slot);
        pendingSlots.clear (slot);
    });

    earliestDue = nextEarliest;
}

void TavreloProcessor::beginOutput() noexcept
{
    outputBuffer.clear();

    // After a swap this buffer is the host's previous one; it grows to the reserve once and is
    // then reused, so steady-state blocks never allocate.
    outputBuffer.ensureSize ((size_t) reservedOutputBytes);
}

void TavreloProcessor::passMidiThrough (juce::MidiBuffer& midiMessages) noexcept
{
    // With nothing sounding the rewritten buffer would equal the input event for event.
    if (soundingSlots.isEmpty())
    {
        resetNoteTables();
        return;
    }

    beginOutput();
    releaseSoundingNotes (outputBuffer, 0);

    for (const auto event : midiMessages)
        outputBuffer.addEvent (event.data, event.numBytes, event.samplePosition);

    midiMessages.swapWith (outputBuffer);
}

void TavreloProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();

    if (enabledValue != nullptr && ! isSwitchedOn (enabledValue->load (std::memory_order_relaxed)))
    {
        passMidiThrough (midiMessages);
        return;
    }

    auto isPlaying = false;

    if (auto* playHead = getPlayHead())
        if (auto position = playHead->getPosition())
            isPlaying = position->getIsPlaying();

    const auto numSamples = buffer.getNumSamples();
    telemetryClient.trackPlayback (numSamples, isPlaying);

    beginOutput();

    if (rearmRequested.exchange (false))
        releaseSoundingNotes (outputBuffer, 0);

    // The host's transport stopped since the last block: a host that counts keys rather than
    // strikes has released each key it holds just once, before or in this block.
    const auto transportStopped = transportWasPlaying && ! isPlaying;
    transportWasPlaying = isPlaying;

    const auto holdSamples = holdSamplesFor (getSampleRate());
    const auto lastPosition = std::max (numSamples - 1, 0);

    for (const auto event : midiMessages)
    {
        const auto pos = juce::jlimit (0, lastPosition, event.samplePosition);
        emitDueNoteOffs (outputBuffer, pos);
        handleEvent (outputBuffer, event, pos, holdSamples);
    }

    emitDueNoteOffs (outputBuffer, numSamples);

    // After the block's own note-offs, so that a note whose strikes all end in it ends as ever.
    if (transportStopped)
        endMergedNotes (outputBuffer, lastPosition);

    samplesProcessed += std::max (numSamples, 0);

    midiMessages.swapWith (outputBuffer);
}

void TavreloProcessor::handleEvent (juce::MidiBuffer& out,
                                    const juce::MidiMessageMetadata& event,
                                    int pos,
                                    int holdSamples) noexcept
{
    const auto* data = event.data;
    const auto status = (uint8_t) (data[0] & 0xf0);

    // Note events are only acted on when they are whole and name a valid note; anything else
    // passes through as it came.
    const auto isNoteEvent = (status == noteOnStatus || status == noteOffStatus)
                             && event.numBytes >= 3 && data[1] < NoteMask::numNotes;

    if (isNoteEvent)
    {
        const auto channelIndex = (size_t) (data[0] & 0x0f);
        const auto note = (size_t) data[1];
        const auto slot = NoteMask::slotOf ((int) channelIndex, (int) note);
        auto& state = noteStates[channelIndex][note];
        auto& pendingOff = pendingNoteOffs[channelIndex][note];

        if (status == noteOnStatus && data[2] != 0)
        {
            ++state.heldCount;

            if (pendingOff.pending)
            {
                // The loop restarted inside the window: the note sounds on.
                pendingOff = {};
                pendingSlots.clear (slot);
            }
            else if (! state.sounding)
            {
                state.sounding = true;
                soundingSlots.set (slot);
                out.addEvent (data, event.numBytes, pos);
            }
            else
            {
                state.merged = true;
            }

            return;
        }

        if (state.heldCount > 0 && --state.heldCount > 0)
            return;

        state.merged = false;

        // A note this engine is not sounding may still sound downstream: started while switched
        // off or bypassed, or before prepareToPlay cleared the tables. Its note-off goes on as it
        // came, since an instrument shrugs off a note-off for an idle note but hangs on a lost one.
        if (! state.sounding)
        {
            out.addEvent (data, event.numBytes, pos);
            return;
        }

        const auto due = samplesProcessed + pos + holdSamples;
        pendingOff = { true, due, (uint8_t) std::min<int> (data[2], 127) };
        pendingSlots.set (slot);
        earliestDue = std::min (earliestDue, due);
        return;
    }

    if (status == controlChangeStatus && event.numBytes >= 2 && (data[1] == allNotesOff || data[1] == allSoundOff))
        releaseSoundingNotes (out, pos);

    out.addEvent (data, event.numBytes, pos);
}

void TavreloProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    buffer.clear();
    passMidiThrough (midiMessages);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TavreloProcessor();
}
