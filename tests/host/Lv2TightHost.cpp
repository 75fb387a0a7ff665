// lv2-tight-host: a minimal LV2 host that gives the plug-in's MIDI output port less room than the
// plug-in asks for, as some hosts do, and counts what comes out.
//
//   lv2-tight-host <bundle.lv2> <output bytes> <blocks> [release|sysex|flood]
//
// release (the default): the first block strikes every note of every channel at once; from the
//   second block on the plug-in is bypassed through its "enabled" port, which makes it release
//   every note it sounds.
// sysex: the first block carries a system exclusive message as large as the whole output buffer,
//   then strikes 16 notes, which the second block releases.
// flood: the first 40 blocks each carry 1500 controller messages, far more than the output can
//   carry, so that the plug-in's queue of waiting events overflows; the first block and the
//   twentieth also strike 128 notes (on channels 1 and 2), which the next block releases.
//
// Prints "note-ons N note-offs M others K dropped D input I last-note-off-block B" for all blocks
// together: D is what the plug-in says it dropped (-1 when it cannot say), I the events the host
// sent, B the block in which the last note-off came out (-1 for none). Exits 1 if the plug-in
// cannot be loaded. Plain C++ on the LV2 headers: no JUCE, so nothing of the host side hides a loss.

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t blockLength = 512;
constexpr double sampleRate = 48000.0;

/** Every URI gets the next number, as a host's URID map does. */
std::vector<std::string> uris;

LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri)
{
    for (size_t i = 0; i < uris.size(); ++i)
        if (uris[i] == uri)
            return (LV2_URID) (i + 1);

    uris.emplace_back (uri);
    return (LV2_URID) uris.size();
}

/** The index of each port, by symbol, as the bundle's Turtle describes it. */
std::map<std::string, uint32_t> readPortIndices (const std::filesystem::path& dspTtl)
{
    std::ifstream in (dspTtl);
    std::stringstream text;
    text << in.rdbuf();

    std::map<std::string, uint32_t> indices;
    const std::regex indexPattern (R"re(lv2:index\s+(\d+))re"), symbolPattern (R"re(lv2:symbol\s+"(\w+)")re");
    const auto whole = text.str();
    size_t start = 0;

    // Each port is one bracketed block.
    while ((start = whole.find ('[', start)) != std::string::npos)
    {
        const auto end = whole.find (']', start);
        const auto block = whole.substr (start, end - start);
        std::smatch index, symbol;

        if (std::regex_search (block, index, indexPattern) && std::regex_search (block, symbol, symbolPattern))
            indices[symbol[1]] = (uint32_t) std::stoul (index[1]);

        start = end;
    }

    return indices;
}

/** What the plug-in offers a host that asks how many output events it dropped; the same as in
    the plug-in's LV2 wrapper (patches/juce).
*/
constexpr const char* midiOutputQueueUri = "urn:juce:lv2:midiOutputQueue";

struct MidiOutputQueueInterface
{
    uint64_t (*getNumDroppedEvents) (LV2_Handle);
};

/** An atom buffer aligned for the sequence it holds. */
struct AtomBuffer
{
    explicit AtomBuffer (size_t bytes) : words ((bytes + 7) / 8 + 2) {}
    LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*> (words.data()); }
    std::vector<uint64_t> words;
};
} // namespace

int main (int argc, char** argv)
{
    const std::string scenario = argc == 5 ? argv[4] : "release";

    if ((argc != 4 && argc != 5) || (scenario != "release" && scenario != "sysex" && scenario != "flood"))
    {
        std::fprintf (stderr, "usage: lv2-tight-host <bundle.lv2> <output bytes> <blocks> [release|sysex|flood]\n");
        return 2;
    }

    const std::filesystem::path bundle (argv[1]);
    const auto outputBytes = (uint32_t) std::strtoul (argv[2], nullptr, 10);
    const auto blocks = std::atoi (argv[3]);

    std::filesystem::path library;

    for (const auto& entry : std::filesystem::directory_iterator (bundle))
        if (entry.path().extension() == ".so")
            library = entry.path();

    auto* handle = dlopen (library.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto* descriptorOf = handle != nullptr ? reinterpret_cast<const LV2_Descriptor* (*) (uint32_t)> (dlsym (handle, "lv2_descriptor")) : nullptr;
    const auto* descriptor = descriptorOf != nullptr ? descriptorOf (0) : nullptr;

    if (descriptor == nullptr)
    {
        std::fprintf (stderr, "lv2-tight-host: no LV2 plug-in in %s\n", bundle.c_str());
        return 1;
    }

    LV2_URID_Map map { nullptr, mapUri };
    const int32_t maxBlock = (int32_t) blockLength;
    const LV2_Options_Option options[] {
        { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), mapUri (nullptr, LV2_ATOM__Int), &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapFeature { LV2_URID__map, &map };
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
    const LV2_Feature* features[] { &mapFeature, &boundedFeature, &optionsFeature, nullptr };

    auto* instance = descriptor->instantiate (descriptor, sampleRate, bundle.c_str(), features);

    if (instance == nullptr)
    {
        std::fprintf (stderr, "lv2-tight-host: the plug-in could not be instantiated\n");
        return 1;
    }

    const auto ports = readPortIndices (bundle / "dsp.ttl");
    // Room for every note of every channel, or for the system exclusive message and its notes.
    AtomBuffer input (std::max<size_t> (2048 * 24, outputBytes + 16 * 24) + 1024), output (outputBytes);
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
    descriptor->connect_port (instance, ports.at ("in"), input.sequence());
    descriptor->connect_port (instance, ports.at ("out"), output.sequence());
    descriptor->connect_port (instance, ports.at ("latency"), &latency);
    descriptor->connect_port (instance, ports.at ("freeWheeling"), &freeWheeling);
    descriptor->connect_port (instance, ports.at ("enabled"), &enabled);
    descriptor->activate (instance);

    const auto midiEvent = mapUri (nullptr, LV2_MIDI__MidiEvent);
    const auto chunk = mapUri (nullptr, LV2_ATOM__Chunk);
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &map);
    int noteOns = 0, noteOffs = 0, others = 0, sent = 0, lastNoteOffBlock = -1;

    for (int block = 0; block < blocks; ++block)
    {
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (input.words.data()), input.words.size() * 8);
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_sequence_head (&forge, &frame, 0);

        const auto send = [&] (int64_t time, const uint8_t* bytes, uint32_t size) {
            lv2_atom_forge_frame_time (&forge, time);
            lv2_atom_forge_atom (&forge, size, midiEvent);
            lv2_atom_forge_write (&forge, bytes, size);
            ++sent;
        };

        // Every note of these channels, struck (velocity 100) or released.
        const auto notes = [&] (uint8_t firstChannel, uint8_t numChannels, uint8_t status) {
            for (uint8_t channel = firstChannel; channel < firstChannel + numChannels; ++channel)
            {
                for (uint8_t note = 0; note < 128; ++note)
                {
                    const uint8_t event[] { (uint8_t) (status | channel), note, (uint8_t) (status == 0x90 ? 100 : 64) };
                    send (0, event, sizeof (event));
                }
            }
        };

        if (scenario == "release" && block == 0)
            notes (0, 16, 0x90);

        if (scenario == "sysex" && block < 2)
        {
            if (block == 0)
            {
                std::vector<uint8_t> sysex (outputBytes, 0x11);
                sysex.front() = 0xf0;
                sysex.back() = 0xf7;
                send (0, sysex.data(), (uint32_t) sysex.size());
            }

            for (uint8_t note = 60; note < 76; ++note)
            {
                const uint8_t event[] { (uint8_t) (block == 0 ? 0x90 : 0x80), note, 100 };
                send (1, event, sizeof (event));
            }
        }

        if (scenario == "flood")
        {
            if (block == 0 || block == 20)
                notes (block == 0 ? 0 : 1, 1, 0x90);

            if (block == 1 || block == 21)
                notes (block == 1 ? 0 : 1, 1, 0x80);

            if (block < 40)
            {
                for (int i = 0; i < 1500; ++i)
                {
                    const uint8_t controller[] { 0xb2, 1, (uint8_t) (i & 0x7f) };
                    send (1 + i / 4, controller, sizeof (controller));
                }
            }
        }

        lv2_atom_forge_pop (&forge, &frame);

        // The room the host gives this block: the output atom's size, as LV2 hosts say it.
        output.sequence()->atom.type = chunk;
        output.sequence()->atom.size = outputBytes - (uint32_t) sizeof (LV2_Atom);
        enabled = scenario == "release" && block > 0 ? 0.0f : 1.0f;

        descriptor->run (instance, blockLength);

        LV2_ATOM_SEQUENCE_FOREACH (output.sequence(), event)
        {
            if (event->body.type != midiEvent || event->body.size == 0)
                continue;

            const auto* bytes = static_cast<const uint8_t*> (LV2_ATOM_BODY_CONST (&event->body));
            const auto status = bytes[0] & 0xf0;
            const auto isNoteOff = status == 0x80 || (status == 0x90 && event->body.size >= 3 && bytes[2] == 0);
            noteOns += status == 0x90 && ! isNoteOff ? 1 : 0;
            noteOffs += isNoteOff ? 1 : 0;
            others += status != 0x90 && status != 0x80 ? 1 : 0;
            lastNoteOffBlock = isNoteOff ? block : lastNoteOffBlock;
        }
    }

    const auto* queue = descriptor->extension_data != nullptr
                            ? static_cast<const MidiOutputQueueInterface*> (descriptor->extension_data (midiOutputQueueUri))
                            : nullptr;
    const auto dropped = queue != nullptr ? (long long) queue->getNumDroppedEvents (instance) : -1LL;

    descriptor->deactivate (instance);
    descriptor->cleanup (instance);
    std::printf ("note-ons %d note-offs %d others %d dropped %lld input %d last-note-off-block %d\n",
                 noteOns, noteOffs, others, dropped, sent, lastNoteOffBlock);
    return 0;
}
