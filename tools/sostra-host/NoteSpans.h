#pragma once

#include "TimedEvent.h"

#include <vector>

/** A note as it sounds: from its note-on to the note-off (or next note-on) that ends it. */
struct NoteSpan
{
    int channel = 1, note = 0;
    juce::int64 start = 0, end = 0;
};

/** Pairs note-ons with what ends them; a note still open at the end lasts to `lengthSamples`. */
std::vector<NoteSpan> findNoteSpans (const EventStream& events, juce::int64 lengthSamples);
