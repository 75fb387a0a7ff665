#include "DemoClip.h"

juce::MidiFile makeDemoClip()
{
    constexpr int ticksPerQuarter = 960;
    constexpr int bar = 4 * ticksPerQuarter;
    constexpr int channel = 1;

    juce::MidiMessageSequence track;
    auto add = [&track] (juce::MidiMessage message, int tick) {
        message.setTimeStamp (tick);
        track.addEvent (message);
    };

    add (juce::MidiMessage::tempoMetaEvent (500000), 0);
    add (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0);

    // Cmaj9 pad over the whole bar: these notes reach the loop end.
    for (const int note : { 48, 55, 59, 62, 64 })
    {
        add (juce::MidiMessage::noteOn (channel, note, (juce::uint8) 90), 0);
        add (juce::MidiMessage::noteOff (channel, note, (juce::uint8) 64), bar);
    }

    // A melody that ends inside the bar: the loop point never touches it.
    const int melody[][3] { { 72, 0, 480 }, { 74, 960, 1440 }, { 76, 1920, 2400 }, { 79, 2880, 3600 } };

    for (const auto& m : melody)
    {
        add (juce::MidiMessage::noteOn (channel, m[0], (juce::uint8) 100), m[1]);
        add (juce::MidiMessage::noteOff (channel, m[0], (juce::uint8) 64), m[2]);
    }

    track.sort();
    add (juce::MidiMessage::endOfTrack(), bar);
    track.updateMatchedPairs();

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarter);
    file.addTrack (track);
    return file;
}
