#include "LoopRenderer.h"

namespace
{
juce::int64 toSamples (double seconds, double sampleRate)
{
    return (juce::int64) std::llround (seconds * sampleRate);
}

/** The transport of a DAW that is playing from the start of the render. */
class PlayingTransport final : public juce::AudioPlayHead
{
public:
    PlayingTransport (double rate, double bpm) : sampleRate (rate), tempo (bpm) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (tempo);
        info.setTimeInSamples (samplePosition);
        info.setTimeInSeconds ((double) samplePosition / sampleRate);
        return info;
    }

    juce::int64 samplePosition = 0;

private:
    double sampleRate, tempo;
};
} // namespace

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

    if (tempos.getNumEvents() > 0)
        clip.tempoBpm = 60.0 / tempos.getEventPointer (0)->message.getTempoSecondsPerQuarterNote();

    midiFile.convertTimestampTicksToSeconds();

    for (int t = 0; t < midiFile.getNumTracks(); ++t)
    {
        const auto& track = *midiFile.getTrack (t);

        for (const auto* holder : track)
        {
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

EventStream unrollLoop (const Clip& clip, int loops, double sampleRate)
{
    EventStream stream;
    const auto loopSamples = toSamples (clip.lengthSeconds, sampleRate);

    for (int pass = 0; pass < loops; ++pass)
    {
        const auto passStart = pass * loopSamples;

        for (const auto* holder : clip.events)
        {
            const auto& message = holder->message;
            auto offset = toSamples (message.getTimeStamp(), sampleRate);

            if (offset >= loopSamples)
            {
                if (! message.isNoteOff())
                    continue;

                offset = loopSamples - 1; // the loop end cuts the note on the pass's last sample
            }

            stream.push_back ({ passStart + offset, message });
        }
    }

    std::stable_sort (stream.begin(), stream.end(),
                      [] (const TimedEvent& a, const TimedEvent& b) { return a.sample < b.sample; });
    return stream;
}

juce::int64 renderLength (const Clip& clip, const RenderSettings& settings)
{
    return settings.loops * toSamples (clip.lengthSeconds, settings.sampleRate)
           + toSamples (settings.tailSeconds, settings.sampleRate);
}

EventStream renderThrough (juce::AudioProcessor& plugin, const EventStream& input,
                           juce::int64 totalSamples, const RenderSettings& settings,
                           std::vector<ParameterChange> changes)
{
    std::stable_sort (changes.begin(), changes.end(),
                      [] (const ParameterChange& a, const ParameterChange& b) { return a.sample < b.sample; });

    PlayingTransport transport (settings.sampleRate, 120.0);
    plugin.setPlayHead (&transport);
    plugin.setRateAndBufferSizeDetails (settings.sampleRate, settings.blockSize);
    plugin.prepareToPlay (settings.sampleRate, settings.blockSize);

    const auto channels = std::max ({ plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels(), 1 });
    juce::AudioBuffer<float> audio (channels, settings.blockSize);
    juce::MidiBuffer midi;
    EventStream output;
    size_t next = 0, nextChange = 0;

    for (juce::int64 blockStart = 0; blockStart < totalSamples; blockStart += settings.blockSize)
    {
        const auto blockLength = (int) std::min<juce::int64> (settings.blockSize, totalSamples - blockStart);
        audio.setSize (channels, blockLength, false, false, true);
        midi.clear();

        for (; next < input.size() && input[next].sample < blockStart + blockLength; ++next)
            midi.addEvent (input[next].message, (int) (input[next].sample - blockStart));

        for (; nextChange < changes.size() && changes[nextChange].sample < blockStart + blockLength; ++nextChange)
            changes[nextChange].parameter->setValueNotifyingHost (changes[nextChange].value);

        transport.samplePosition = blockStart;
        plugin.processBlock (audio, midi);

        for (const auto event : midi)
            output.push_back ({ blockStart + event.samplePosition, event.getMessage() });
    }

    plugin.releaseResources();
    plugin.setPlayHead (nullptr);
    return output;
}

bool writeMidiFile (const EventStream& events, double sampleRate, double tempoBpm, const juce::File& file)
{
    constexpr int ticksPerQuarter = 960;
    const auto ticksPerSample = ticksPerQuarter * tempoBpm / 60.0 / sampleRate;

    juce::MidiMessageSequence track;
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

    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && midiFile.writeTo (out, 1);
}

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

        if (it != open.end())
        {
            spans.push_back ({ channel, note, it->second, e.sample });
            open.erase (it);
        }

        if (e.message.isNoteOn())
            open[key] = e.sample;
    }

    for (const auto& [key, start] : open)
        spans.push_back ({ key / 128, key % 128, start, lengthSamples });

    return spans;
}
