/*
 * Builds the spans in one pass, holding one open start per channel and note. The events must be in
 * time order. Spans come out in the order they end, not the order they start, with those still
 * open last.
 */
#include "NoteSpans.h"

#include <map>

std::vector<NoteSpan> findNoteSpans (const EventStream& events, juce::int64 lengthSamples)
{
    std::vector<NoteSpan> spans;
    std::map<int, juce::int64> open; // channel * 128 + note -> start

    for (const auto& e : events)
    {
        if (! e.message.isNoteOnOrOff())
            continue;

        const auto channel = e.message.getChannel();
        const auto note = e.message.getNoteNumber();
        const auto key = channel * 128 + note;
        const auto it = open.find (key);

        // A repeated note-on closes the held span and opens another at the same sample. A note-off
        // with nothing open adds nothing.
        if (it != open.end())
        {
            spans.push_back ({ channel, note, it->second, e.sample });
            open.erase (it);
        }

        if (e.message.isNoteOn())
            open[key] = e.sample;
    }

    // Notes stay below 128, so the key splits back exactly: 316 is channel 2, note 60.
    for (const auto& [key, start] : open)
        spans.push_back ({ key / 128, key % 128, start, lengthSamples });

    return spans;
}
