#include "devsupport/ReferenceEngine.h"

#include <algorithm>
#include <limits>

namespace
{
bool isNoteOnStatus (uint8_t status) { return status >= 0x90 && status <= 0x9f; }
bool isNoteOffStatus (uint8_t status) { return status >= 0x80 && status <= 0x8f; }
bool isControlChangeStatus (uint8_t status) { return status >= 0xb0 && status <= 0xbf; }

void addNoteOff (juce::MidiBuffer& out, int channel, int note, uint8_t velocity, int position)
{
    const uint8_t bytes[] { (uint8_t) (0x80 | (channel - 1)), (uint8_t) note, velocity };
    out.addEvent (bytes, 3, position);
}
} // namespace

//==============================================================================
int ReferenceEngine::holdSamplesFor (double rate)
{
    if (! (rate > 0.0))
        return 0;

    const auto samples = rate * noteOffHoldSeconds;
    const auto longest = std::numeric_limits<int>::max() / 2;
    return samples < (double) longest ? juce::roundToInt (samples) : longest;
}

void ReferenceEngine::prepareToPlay (double newSampleRate)
{
    sampleRate = newSampleRate;
    keepOnlyHeldNoteOffs();
}

void ReferenceEngine::releaseResources()
{
    keepOnlyHeldNoteOffs();
}

//==============================================================================
void ReferenceEngine::resetNoteTables()
{
    for (auto& channel : noteStates)
        channel.fill (NoteState {});

    for (auto& channel : pendingNoteOffs)
        channel.fill (PendingNoteOff {});
}

void ReferenceEngine::keepOnlyHeldNoteOffs()
{
    for (size_t channel = 0; channel < (size_t) numChannels; ++channel)
    {
        for (size_t note = 0; note < (size_t) numNotes; ++note)
        {
            auto& held = pendingNoteOffs[channel][note];

            // Due before the next block starts, so it goes out at its first sample.
            if (held.pending)
                held.dueSample = -1;
            else
                noteStates[channel][note] = NoteState {};
        }
    }
}

void ReferenceEngine::releaseSoundingNotes (juce::MidiBuffer& out, int samplePosition)
{
    for (int channel = 1; channel <= numChannels; ++channel)
    {
        for (int note = 0; note < numNotes; ++note)
        {
            if (noteStates[(size_t) (channel - 1)][(size_t) note].sounding)
            {
                addNoteOff (out, channel, note, 0, samplePosition);
                ++coverage.releasedNotes;
            }
        }
    }

    resetNoteTables();
}

void ReferenceEngine::emitDueNoteOffs (juce::MidiBuffer& out, int beforeSample)
{
    for (int channel = 1; channel <= numChannels; ++channel)
    {
        for (int note = 0; note < numNotes; ++note)
        {
            auto& held = pendingNoteOffs[(size_t) (channel - 1)][(size_t) note];

            if (held.pending && held.dueSample < beforeSample)
            {
                const auto velocity = (uint8_t) std::min ((int) held.velocity, 127);
                addNoteOff (out, channel, note, velocity, std::max (held.dueSample, 0));
                ++coverage.expiredNoteOffs;

                noteStates[(size_t) (channel - 1)][(size_t) note] = NoteState {};
                held = PendingNoteOff {};
            }
        }
    }
}

void ReferenceEngine::passMidiThrough (juce::MidiBuffer& midiMessages)
{
    juce::MidiBuffer newBuffer;
    releaseSoundingNotes (newBuffer, 0);

    for (const auto event : midiMessages)
        newBuffer.addEvent (event.data, event.numBytes, event.samplePosition);

    midiMessages.swapWith (newBuffer);
}

//==============================================================================
void ReferenceEngine::processBlock (int numSamples, juce::MidiBuffer& midiMessages)
{
    if (! (enabledValue >= 0.5f)) // not-a-number is off, as for the parameter
    {
        passMidiThrough (midiMessages);
        return;
    }

    juce::MidiBuffer out;

    if (rearmRequested)
    {
        rearmRequested = false;
        releaseSoundingNotes (out, 0);
    }

    const auto stopped = wasPlaying && ! playing;
    wasPlaying = playing;

    const auto holdSamples = holdSamplesFor (sampleRate);
    const auto lastPosition = std::max (numSamples - 1, 0);

    for (const auto event : midiMessages)
    {
        const auto pos = std::min (std::max (event.samplePosition, 0), lastPosition);
        emitDueNoteOffs (out, pos);

        const auto* data = event.data;
        const auto status = data[0];

        // Only whole note events with a 7-bit note number are note events to the engine; a
        // truncated one or one with a note byte of 128 or more is passed on like anything else.
        const auto isNoteEvent = (isNoteOnStatus (status) || isNoteOffStatus (status))
                                 && event.numBytes >= 3
                                 && data[1] < numNotes;

        if (isNoteEvent)
        {
            const auto channel = (status & 0x0f) + 1;
            const auto note = (int) data[1];
            const auto velocity = data[2];
            auto& state = noteStates[(size_t) (channel - 1)][(size_t) note];
            auto& held = pendingNoteOffs[(size_t) (channel - 1)][(size_t) note];

            if (isNoteOnStatus (status) && velocity != 0)
            {
                ++state.heldCount;

                if (held.pending)
                {
                    held = PendingNoteOff {};
                    ++coverage.cancelledNoteOffs;
                }
                else if (! state.sounding)
                {
                    state.sounding = true;
                    out.addEvent (data, event.numBytes, pos);
                }
                else
                {
                    state.merged = true;
                }

                continue;
            }

            // A note-off, or a note-on with velocity 0.
            if (state.heldCount > 0)
            {
                --state.heldCount;

                if (state.heldCount > 0)
                    continue;
            }

            state.merged = false;

            if (! state.sounding)
            {
                ++coverage.passedIdleNoteOffs;
                out.addEvent (data, event.numBytes, pos);
                continue;
            }

            if (held.pending)
                ++coverage.restartedWindows;

            held.pending = true;
            held.dueSample = pos + holdSamples;
            held.velocity = velocity;
            continue;
        }

        if (isControlChangeStatus (status) && event.numBytes >= 2 && (data[1] == 123 || data[1] == 120))
        {
            releaseSoundingNotes (out, pos);
            out.addEvent (data, event.numBytes, pos);
            continue;
        }

        out.addEvent (data, event.numBytes, pos);
    }

    emitDueNoteOffs (out, numSamples);

    // The transport stopped: each note that took a second strike while sounding and whose
    // strikes the input has not all ended by now gets a note-off on the block's last sample,
    // as a host that counts keys releases it once at most.
    if (stopped)
    {
        for (int channel = 1; channel <= numChannels; ++channel)
        {
            for (int note = 0; note < numNotes; ++note)
            {
                auto& state = noteStates[(size_t) (channel - 1)][(size_t) note];

                if (state.sounding && state.heldCount > 0 && state.merged)
                {
                    addNoteOff (out, channel, note, 0, lastPosition);
                    ++coverage.endedAtStop;
                    state = NoteState {};
                }
            }
        }
    }

    for (auto& channel : pendingNoteOffs)
        for (auto& held : channel)
            if (held.pending)
                held.dueSample -= numSamples;

    midiMessages.swapWith (out);
}

void ReferenceEngine::processBlockBypassed (juce::MidiBuffer& midiMessages)
{
    passMidiThrough (midiMessages);
}
