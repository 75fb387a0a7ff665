// The note-hold engine against its plain reference model, on MIDI streams the fuzzer writes: any
// block where their outputs differ stops the run with both outputs.
//
// An input is read as a sequence of blocks. Each block starts with a byte of host actions
// (prepare at a new rate, release resources, switch, re-arm, bypass, start or stop the transport), then its length and its
// events. Positions may lie before the block or past its end, as some hosts send them.

#include "FuzzSupport.h"
#include "devsupport/EngineComparison.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

namespace
{
using midi_events::Bytes;
using midi_events::Event;

constexpr int maxBlockLength = 4096;

/** Turns the fuzzer's bytes into host actions and MIDI. Small pools of channels and notes
    make collisions, restarts and overlaps likely; raw bytes still reach every value.
*/
class StreamReader
{
public:
    StreamReader (const uint8_t* data, size_t size) : provider (data, size) {}

    bool hasMore() { return provider.remaining_bytes() > 0; }
    uint8_t byte() { return provider.ConsumeIntegral<uint8_t>(); }
    bool flag() { return provider.ConsumeBool(); }

    double sampleRate()
    {
        static const double rates[] { 44100.0, 48000.0, 96000.0, 22050.0, 8000.0, 1000.0, 150.0, 192000.0 };
        const auto choice = byte();

        if (choice < 240)
            return rates[choice % std::size (rates)];

        return (double) provider.ConsumeIntegralInRange<int> (1, 384000);
    }

    int blockLength()
    {
        const auto choice = byte() % 8;

        switch (choice)
        {
            case 0:
                return 0;
            case 1:
                return 1;
            case 2:
            case 3:
                return provider.ConsumeIntegralInRange<int> (2, 128);
            case 4:
            case 5:
                return 512;
            default:
                return provider.ConsumeIntegralInRange<int> (129, maxBlockLength);
        }
    }

    int position (int numSamples)
    {
        const auto choice = byte() % 16;

        if (choice == 0)
            return -provider.ConsumeIntegralInRange<int> (1, 100);

        if (choice == 1)
            return numSamples + provider.ConsumeIntegralInRange<int> (0, 100);

        return provider.ConsumeIntegralInRange<int> (0, std::max (numSamples - 1, 0));
    }

    uint8_t channelBits()
    {
        static const uint8_t channels[] { 0, 1, 15 };
        const auto choice = byte();
        return choice < 192 ? channels[choice % 3] : (uint8_t) (choice & 0x0f);
    }

    uint8_t note()
    {
        static const uint8_t notes[] { 0, 60, 61, 127 };
        const auto choice = byte();
        return choice < 192 ? notes[choice % 4] : (uint8_t) (choice & 0x7f);
    }

    Bytes message()
    {
        switch (byte() % 10)
        {
            case 0:
            case 1:
            case 2:
                return { (uint8_t) (0x90 | channelBits()), note(), (uint8_t) (flag() ? 0 : byte() & 0x7f) };
            case 3:
            case 4:
                return { (uint8_t) (0x80 | channelBits()), note(), byte() };
            case 5:
                return { (uint8_t) (0xb0 | channelBits()), (uint8_t) (flag() ? 123 : 120), 0 };
            case 6:
                return { (uint8_t) (0xb0 | channelBits()), (uint8_t) (byte() & 0x7f), (uint8_t) (byte() & 0x7f) };
            case 7:
            {
                Bytes sysex { 0xf0 };

                for (int i = byte() % 24; --i >= 0;)
                    sysex.push_back ((uint8_t) (byte() & 0x7f));

                sysex.push_back (0xf7);
                return sysex;
            }
            default:
            {
                // Anything at all, including note events cut short or naming notes above 127.
                Bytes raw { (uint8_t) (byte() | 0x80) };

                for (int i = byte() % 3; --i >= 0;)
                    raw.push_back (byte());

                return raw;
            }
        }
    }

    std::vector<Event> events (int numSamples)
    {
        std::vector<Event> events;

        for (int i = byte() % 17; --i >= 0 && hasMore();)
        {
            const auto pos = position (numSamples);

            if (byte() % 6 == 0)
            {
                // A loop restart: the note-off at the loop end and the note-on at its start.
                const auto channel = channelBits();
                const auto n = note();
                events.push_back ({ pos, { (uint8_t) (0x80 | channel), n, 64 } });
                events.push_back ({ flag() ? pos : position (numSamples), { (uint8_t) (0x90 | channel), n, 100 } });
            }
            else
            {
                events.push_back ({ pos, message() });
            }
        }

        return events;
    }

private:
    FuzzedDataProvider provider;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    StreamReader reader (data, size);

    // A new engine and a new model for every input, both unprepared: their rate is 0.
    EngineComparison engines;

    if (reader.flag())
        engines.prepare (reader.sampleRate());

    auto enabled = true, playing = false;

    while (reader.hasMore())
    {
        const auto flags = reader.byte();

        if ((flags & 0x01) != 0)
            engines.prepare (reader.sampleRate());

        if ((flags & 0x02) != 0 && (flags & 0x01) == 0)
            engines.releaseResources();

        if ((flags & 0x04) != 0)
        {
            enabled = ! enabled;
            engines.setEnabled (enabled);
        }

        if ((flags & 0x08) != 0)
            engines.requestRearm();

        if ((flags & 0x40) != 0)
        {
            playing = ! playing;
            engines.setPlaying (playing);
        }

        const auto bypassed = (flags & 0x30) == 0x30;
        const auto numSamples = reader.blockLength();
        const auto difference = engines.processBlock (numSamples, bypassed, reader.events (numSamples));

        if (! difference.empty())
            sostra_fuzz::fail ("The engine and the reference model differ at " + difference);
    }

    return 0;
}
