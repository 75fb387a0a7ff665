#pragma once

// Event lists: a stream as text, one event a line, written and read strictly.

#include "TimedEvent.h"

#include <optional>

/** One line per event: sample position, the bytes in hex, and a readable description. */
juce::String formatEventList (const EventStream& events);

/** Reads an event list: per line a sample position and the bytes of one MIDI message in hex
    (either case), with blank lines and "#" comments allowed (as `formatEventList` writes them).
    Only what a host plays to a plug-in is taken: channel messages and complete system exclusive
    messages. Anything else, and any byte that is not text, is refused whole: nothing, and
    `error` names the line and what is wrong (never quoting more than a short token).
*/
std::optional<EventStream> parseEventList (const juce::MemoryBlock& bytes, juce::String& error);
