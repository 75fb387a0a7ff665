#include "EventList.h"

juce::String formatEventList (const EventStream& events)
{
    juce::String text;

    for (const auto& event : events)
    {
        const auto* data = event.message.getRawData();
        const auto size = event.message.getRawDataSize();
        text << juce::String (event.sample).paddedLeft (' ', 10) << "  "
             << juce::String::toHexString (data, size).paddedRight (' ', 9) << "  # "
             << event.message.getDescription() << "\n";
    }

    return text;
}

namespace
{
/** The first byte that keeps the list from being text (a NUL, a control character other than tab
    and line ends, or bytes that are not UTF-8), as its offset, or -1.
*/
int64_t findNonTextByte (const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const uint8_t*> (bytes.getData());
    const auto size = (int64_t) bytes.getSize();

    for (int64_t i = 0; i < size;)
    {
        const auto byte = data[i];

        if (byte < 0x80)
        {
            if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7f)
                return i;

            ++i;
            continue;
        }

        // A UTF-8 sequence, as a comment may hold one: its lead byte says how many follow.
        const auto length = byte >= 0xf0 && byte <= 0xf4 ? 4 : byte >= 0xe0              ? 3
                                                           : byte >= 0xc2 && byte < 0xe0 ? 2
                                                                                         : 0;

        if (length == 0 || byte > 0xf4 || i + length > size)
            return i;

        for (int k = 1; k < length; ++k)
            if ((data[i + k] & 0xc0) != 0x80)
                return i;

        i += length;
    }

    return -1;
}

/** A token as an error message may quote it: short, whatever the list holds. */
juce::String quoted (const juce::String& token)
{
    return "'" + (token.length() > 16 ? token.substring (0, 16) + "..." : token) + "'";
}

/** Why MIDI, as a host sends it to a plug-in, has no message with this status byte. */
juce::String whyNotPlayable (uint8_t status)
{
    if (status == 0xf7)
        return "f7 ends a system exclusive message and cannot stand alone";

    if (status == 0xf4 || status == 0xf5 || status == 0xf9 || status == 0xfd)
        return "status " + juce::String::toHexString (status) + " is not defined by MIDI";

    if (status == 0xff)
        return "ff is a system reset on a MIDI cable and a meta event in a MIDI file; neither reaches a plug-in";

    return "status " + juce::String::toHexString (status)
           + " is a system message, which a VST3 host cannot send to a plug-in; only channel messages (80-ef) and "
             "system exclusive messages (f0 ... f7) are played";
}
} // namespace

std::optional<EventStream> parseEventList (const juce::MemoryBlock& bytes, juce::String& error)
{
    EventStream events;
    int lineNumber = 0;

    const auto failAt = [&] (const juce::String& reason) {
        error = "line " + juce::String (lineNumber) + ": " + reason;
        return std::nullopt;
    };

    if (const auto bad = findNonTextByte (bytes); bad >= 0)
    {
        const auto* data = static_cast<const char*> (bytes.getData());
        lineNumber = 1 + (int) std::count (data, data + bad, '\n');
        return failAt ("byte " + juce::String::toHexString ((uint8_t) data[bad]) + " is not text; an event list is text");
    }

    const auto text = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());

    for (const auto& rawLine : juce::StringArray::fromLines (text))
    {
        ++lineNumber;
        const auto line = rawLine.upToFirstOccurrenceOf ("#", false, false);

        auto tokens = juce::StringArray::fromTokens (line, " \t", "");
        tokens.removeEmptyStrings();

        if (tokens.isEmpty())
            continue;

        if (! tokens[0].containsOnly ("0123456789") || tokens[0].length() > 15)
            return failAt (quoted (tokens[0]) + " is not a sample position");

        if (tokens.size() < 2)
            return failAt ("no MIDI bytes after the sample position");

        juce::MemoryBlock message;

        for (int i = 1; i < tokens.size(); ++i)
        {
            if (tokens[i].length() != 2 || ! tokens[i].containsOnly ("0123456789abcdefABCDEF"))
                return failAt (quoted (tokens[i]) + " is not a byte in hex");

            const auto byte = (uint8_t) tokens[i].getHexValue32();
            message.append (&byte, 1);
        }

        const auto* data = static_cast<const uint8_t*> (message.getData());
        const auto size = (int) message.getSize();
        const auto hex = [] (uint8_t byte) { return juce::String::toHexString (byte); };

        if (data[0] < 0x80)
            return failAt ("the first byte must be a status byte, not " + hex (data[0]));

        if (data[0] == 0xf0)
        {
            // A system exclusive message carries data bytes only, up to its end byte.
            if (size < 2 || data[size - 1] != 0xf7)
                return failAt ("a system exclusive message must end with f7");

            for (int i = 1; i < size - 1; ++i)
                if (data[i] >= 0x80)
                    return failAt ("byte " + hex (data[i]) + " inside a system exclusive message; only data bytes (00-7f) go between f0 and f7");
        }
        else if (data[0] > 0xf0)
        {
            return failAt (whyNotPlayable (data[0]));
        }
        else
        {
            const auto expected = juce::MidiMessage::getMessageLengthFromFirstByte (data[0]);

            if (size != expected)
                return failAt ("status " + hex (data[0]) + " takes " + juce::String (expected) + " bytes, not " + juce::String (size));

            for (int i = 1; i < size; ++i)
                if (data[i] >= 0x80)
                    return failAt ("data byte " + hex (data[i]) + " is 80 or more");
        }

        events.push_back ({ tokens[0].getLargeIntValue(), juce::MidiMessage (data, size) });
    }

    return events;
}
