#include "TavreloEngine.h"

#include <algorithm>

namespace
{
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
int TavreloEngine::holdSamplesFor (double sampleRate) noexcept
{
    if (! (sampleRate > 0.0))
        return 0;

    // Beyond about 7e10 Hz the window no longer fits an int (and infinity never does): it stops
    // at half the range, which leaves room for the block position it is added to.
    const auto samples = sampleRate * noteOffHoldSeconds;
    return samples < maxHoldSamples ? juce::roundToInt (samples) : maxHoldSamples;
}

void TavreloEngine::requestRearm() noexcept
{
    rearmRequested.store (true);
}

void TavreloEngine::prepareToPlay()
{
    outputBuffer.ensureSize ((size_t) reservedOutputBytes);
    samplesProcessed = 0;
    keepOnlyHeldNoteOffs();
}

void TavreloEngine::releaseResources() noexcept
{
    keepOnlyHeldNoteOffs();
}

//==============================================================================
void TavreloEngine::resetNoteTables() noexcept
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

void TavreloEngine::keepOnlyHeldNoteOffs() noexcept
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

void TavreloEngine::releaseSoundingNotes (juce::MidiBuffer& out, int samplePosition) noexcept
{
    soundingSlots.forEach ([&] (int slot) { addNoteOff (out, slot, 0, samplePosition); });
    resetNoteTables();
}

void TavreloEngine::endMergedNotes (juce::MidiBuffer& out, int samplePosition) noexcept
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

void TavreloEngine::emitDueNoteOffs (juce::MidiBuffer& out, int beforeSample) noexcept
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

void TavreloEngine::beginOutput() noexcept
{
    outputBuffer.clear();

    // After a swap this buffer is the host's previous one; it grows to the reserve once and is
    // then reused, so steady-state blocks never allocate.
    outputBuffer.ensureSize ((size_t) reservedOutputBytes);
}

void TavreloEngine::passMidiThrough (juce::MidiBuffer& midiMessages) noexcept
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

void TavreloEngine::processBlock (juce::MidiBuffer& midiMessages, int numSamples, double sampleRate, bool isPlaying) noexcept
{
    beginOutput();

    if (rearmRequested.exchange (false))
        releaseSoundingNotes (outputBuffer, 0);

    // The host's transport stopped since the last block: a host that counts keys rather than
    // strikes has released each key it holds just once, before or in this block.
    const auto transportStopped = transportWasPlaying && ! isPlaying;
    transportWasPlaying = isPlaying;

    const auto holdSamples = holdSamplesFor (sampleRate);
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

void TavreloEngine::handleEvent (juce::MidiBuffer& out,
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
