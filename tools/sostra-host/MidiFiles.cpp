/*
 * Converts between standard MIDI files and the two in-memory forms used here: a Clip timed in
 * seconds, and an EventStream timed in samples. Reading merges the tracks into one sequence after
 * the file's tempo map has turned ticks into seconds. Writing goes from samples to ticks at one
 * fixed tempo.
 */
#include "MidiFiles.h"

Clip Clip::readFrom (const juce::File& file, juce::String& error)
{
    Clip clip;
    juce::FileInputStream in (file);

    if (! in.openedOk())
    {
        error = "cannot open MIDI file " + file.getFullPathName();
        return clip;
    }

    juce::MidiFile midiFile;
    int fileType = 0;

    if (! midiFile.readFrom (in, true, &fileType) || midiFile.getNumTracks() == 0)
    {
        error = "not a readable standard MIDI file: " + file.getFullPathName();
        return clip;
    }

    juce::MidiMessageSequence tempos;
    midiFile.findAllTempoEvents (tempos);

    // Only the first tempo is kept as the clip's figure; later tempo changes still shape the event
    // times through the conversion below. Without a tempo event the default of 120 stands.
    if (tempos.getNumEvents() > 0)
        clip.tempoBpm = 60.0 / tempos.getEventPointer (0)->message.getTempoSecondsPerQuarterNote();

    midiFile.convertTimestampTicksToSeconds();

    for (int t = 0; t < midiFile.getNumTracks(); ++t)
    {
        const auto& track = *midiFile.getTrack (t);

        for (const auto* holder : track)
        {
            // Meta events count towards the length before they are dropped, so an end-of-track
            // after the last note keeps the trailing silence.
            clip.lengthSeconds = std::max (clip.lengthSeconds, holder->message.getTimeStamp());

            if (! holder->message.isMetaEvent())
                clip.events.addEvent (holder->message);
        }
    }

    clip.events.sort();
    clip.events.updateMatchedPairs();

    if (clip.lengthSeconds <= 0.0)
        error = "the MIDI file has no length: " + file.getFullPathName();

    return clip;
}

bool writeMidiFile (const EventStream& events, double sampleRate, double tempoBpm, const juce::File& file)
{
    constexpr int ticksPerQuarter = 960;
    // At 120 BPM and 48000 Hz this is 960 * 120 / 60 / 48000 = 0.04, so sample 24000 lands on tick
    // 960, one quarter note.
    const auto ticksPerSample = ticksPerQuarter * tempoBpm / 60.0 / sampleRate;

    juce::MidiMessageSequence track;
    // The tempo event holds microseconds per quarter note: 120 BPM gives 500000.
    auto tempo = juce::MidiMessage::tempoMetaEvent ((int) std::lround (60'000'000.0 / tempoBpm));
    tempo.setTimeStamp (0);
    track.addEvent (tempo);

    for (const auto& event : events)
    {
        auto message = event.message;
        message.setTimeStamp (std::round ((double) event.sample * ticksPerSample));
        track.addEvent (message);
    }

    track.updateMatchedPairs();

    juce::MidiFile midiFile;
    midiFile.setTicksPerQuarterNote (ticksPerQuarter);
    midiFile.addTrack (track);

    // A FileOutputStream appends to a file that exists, so the old one has to go first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && midiFile.writeTo (out, 1);
}
