#pragma once

// MIDI events as the engine tests and the stream fuzzer compare them: a position and its bytes.

#include <juce_audio_basics/juce_audio_basics.h>

#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace midi_events
{
using Bytes = std::vector<uint8_t>;

struct Event
{
    int position = 0;
    Bytes bytes;

    bool operator== (const Event& other) const { return position == other.position && bytes == other.bytes; }
};

inline std::ostream& operator<< (std::ostream& os, const Event& event)
{
    os << event.position << ":";

    const auto flags = os.flags();

    for (auto byte : event.bytes)
        os << ' ' << std::hex << std::setw (2) << std::setfill ('0') << (int) byte;

    os.flags (flags);
    return os;
}

inline std::string describe (const std::vector<Event>& events)
{
    std::ostringstream os;
    os << "[";

    for (size_t i = 0; i < events.size(); ++i)
        os << (i == 0 ? " " : ", ") << events[i];

    os << " ]";
    return os.str();
}

inline juce::MidiBuffer toBuffer (const std::vector<Event>& events)
{
    juce::MidiBuffer buffer;

    for (const auto& event : events)
        buffer.addEvent (event.bytes.data(), (int) event.bytes.size(), event.position);

    return buffer;
}

inline std::vector<Event> toEvents (const juce::MidiBuffer& buffer)
{
    std::vector<Event> events;

    for (const auto metadata : buffer)
        events.push_back ({ metadata.samplePosition, Bytes (metadata.data, metadata.data + metadata.numBytes) });

    return events;
}
} // namespace midi_events
