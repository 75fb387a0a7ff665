// The processor as the host sees it: identity, parameter, programs, the saved state blob, and
// how it feeds the note-hold engine.

#include "TavreloProcessor.h"
#include "devsupport/EngineComparison.h"

#include "SostraIdentity.h"
#include "SostraKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Asks the processor the way a host does when it saves a session, so the tests see the very bytes
// a project would keep.
juce::MemoryBlock saveState (TavreloProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

// The text sits between an eight-byte header (four bytes of magic, four of length) and one closing
// zero byte, hence the offset of 8 and the length of size - 9. The blob must be at least nine
// bytes long, or the length goes negative.
juce::String xmlOf (const juce::MemoryBlock& blob)
{
    return juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + 8, (int) blob.getSize() - 9);
}

// Reads the normalised value, so on is 1.0f and off is 0.0f. The parameter is looked up by its ID
// and used unchecked: renaming the ID breaks every test that goes through here.
float enabledValue (TavreloProcessor& processor)
{
    return processor.getValueTreeState().getParameter ("enabled")->getValue();
}

// Changes the parameter through the notifying setter, so its listeners hear of it as they would of
// a change made by a user.
void setEnabled (TavreloProcessor& processor, bool on)
{
    processor.getValueTreeState().getParameter ("enabled")->setValueNotifyingHost (on ? 1.0f : 0.0f);
}

// Overwrites bytes 4 to 7 and leaves the text and the blob's size alone, so header and contents
// can be made to disagree. The value is stored little-endian on any machine, and the blob must
// already hold its eight header bytes.
void writeStoredLength (juce::MemoryBlock& blob, uint32_t length)
{
    const auto littleEndian = juce::ByteOrder::swapIfBigEndian (length);
    std::memcpy (blob.begin() + 4, &littleEndian, sizeof (littleEndian));
}

/** A blob in the host's format around any text. */
juce::MemoryBlock blobAround (const juce::String& xmlText)
{
    juce::MemoryBlock blob;
    juce::MemoryOutputStream out (blob, false);
    // writeInt stores the low byte first, so this constant lands as 0x56 0x43 0x32 0x21, the
    // characters "VC2!" that a saved state starts with.
    out.writeInt (0x21324356);
    // The length counts UTF-8 bytes and leaves out the closing zero. For "this is not xml at all"
    // it is 22, and 8 + 22 + 1 = 31 bytes are written.
    out.writeInt ((int) xmlText.getNumBytesAsUTF8());
    out << xmlText;
    out.writeByte (0);
    return blob;
}
} // namespace

TEST (PluginShell, PresentsItsIdentityAndOneParameter)
{
    TavreloProcessor processor;

    EXPECT_EQ (processor.getName(), "Sostra");
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_TRUE (processor.producesMidi());
    EXPECT_TRUE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getBusCount (true), 0);
    EXPECT_EQ (processor.getBusCount (false), 0);
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    // Without a bypass parameter of its own, the plug-in is bypassed through processBlockBypassed,
    // which is why the tests drive that path as well.
    EXPECT_EQ (processor.getBypassParameter(), nullptr);

    const auto& parameters = processor.getParameters();
    // An ASSERT rather than an EXPECT, because the first element is read right after it.
    ASSERT_EQ (parameters.size(), 1);
    auto* enabled = dynamic_cast<juce::AudioParameterBool*> (parameters[0]);
    ASSERT_NE (enabled, nullptr);
    // Hosts and saved states refer to the parameter by this ID, so changing it would cut existing
    // automation and sessions off from the switch.
    EXPECT_EQ (enabled->getParameterID(), "enabled");
    EXPECT_EQ (enabled->getVersionHint(), 1);
    EXPECT_EQ (enabled->getName (64), "Enabled");
    EXPECT_TRUE (enabled->get());
    EXPECT_EQ (parameters[0]->getDefaultValue(), 1.0f);
    EXPECT_TRUE (enabled->isAutomatable());
    EXPECT_FALSE (enabled->isMetaParameter());
    EXPECT_EQ (enabled->getLabel(), "");
}

TEST (PluginShell, SostraAudioIsSostraWithAStereoBusItsAudioPassesThrough)
{
    using Set = juce::AudioChannelSet;
    TavreloProcessor sostra, sostraAudio (malvex::Browser::system(), malvex::Announcer::system(),
                                          TavreloProcessor::Product::sostraAudio);

    EXPECT_EQ (sostraAudio.getName(), "Sostra Audio");
    EXPECT_EQ (sostraAudio.getProduct(), TavreloProcessor::Product::sostraAudio);
    EXPECT_FALSE (sostraAudio.isMidiEffect()); // an instrument with audio, as the hosts that need it want
    EXPECT_TRUE (sostraAudio.acceptsMidi());
    EXPECT_TRUE (sostraAudio.producesMidi());
    // Both counts are asserted before bus 0 is asked for its layout, so a missing bus ends the
    // test instead of being indexed.
    ASSERT_EQ (sostraAudio.getBusCount (true), 1);
    ASSERT_EQ (sostraAudio.getBusCount (false), 1);
    EXPECT_EQ (sostraAudio.getChannelLayoutOfBus (true, 0), Set::stereo());
    EXPECT_EQ (sostraAudio.getChannelLayoutOfBus (false, 0), Set::stereo());

    // The same parameter and the same state as Sostra's.
    ASSERT_EQ (sostraAudio.getParameters().size(), 1);
    EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (sostraAudio.getParameters()[0])->getParameterID(), "enabled");
    EXPECT_EQ (xmlOf (saveState (sostraAudio)), xmlOf (saveState (sostra)));

    // The output is the input, channel for channel, or silence where no input feeds it.
    const struct
    {
        // The table's rule: the output must be mono or stereo, and the input must either match it
        // exactly or be disabled. Mono into stereo is refused because nothing here mixes or copies
        // between channels.
        Set input, output;
        bool supported;
    } layouts[] {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::disabled(), Set::stereo(), true },
        { Set::disabled(), Set::mono(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::create5point1(), Set::create5point1(), false },
    };

    // One instance goes through all the layouts in turn, so each supported one also replaces the
    // one before it.
    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (("in " + layout.input.getDescription() + ", out " + layout.output.getDescription()).toStdString());
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (layout.input);
        buses.outputBuses.add (layout.output);
        ASSERT_EQ (sostraAudio.checkBusesLayoutSupported (buses), layout.supported);

        if (! layout.supported)
            continue;

        // The layout is set before preparing, since the channel count has to be settled by the
        // time playback starts.
        ASSERT_TRUE (sostraAudio.setBusesLayout (buses));
        sostraAudio.prepareToPlay (48000.0, 64);
        // The buffer is shared by input and output, so it takes the wider of the two. With the
        // input disabled and a stereo output that is max(0, 2) = 2 channels.
        const auto channels = std::max (layout.input.size(), layout.output.size());
        // Gives each sample of a block its own non-zero value: channel 0 runs from 1/256 to
        // 64/256, channel 1 from 65/256 to 128/256. Swapped channels or shifted samples therefore
        // show up, and so does a channel left uncleared. Dividing by a power of two keeps the
        // floats exact, so they can be compared for equality.
        const auto signal = [] (int channel, int i) { return (float) (channel * 64 + i + 1) / 256.0f; };

        for (const auto bypassed : { false, true })
        {
            juce::AudioBuffer<float> audio (channels, 64);
            for (int channel = 0; channel < channels; ++channel)
                for (int i = 0; i < 64; ++i)
                    audio.setSample (channel, i, signal (channel, i));

            juce::MidiBuffer midi;
            if (bypassed)
                sostraAudio.processBlockBypassed (audio, midi);
            else
                sostraAudio.processBlock (audio, midi);

            // With a disabled input, layout.input.size() is 0 and every channel must come out
            // silent, although the buffer was filled with the signal beforehand. The processor has
            // to clear it, not merely leave it alone.
            for (int channel = 0; channel < channels; ++channel)
                for (int i = 0; i < 64; ++i)
                    ASSERT_EQ (audio.getSample (channel, i), channel < layout.input.size() ? signal (channel, i) : 0.0f)
                        << (bypassed ? "bypassed, " : "") << "channel " << channel << ", sample " << i;
        }

        // Ends this playback before the next round changes the bus layout.
        sostraAudio.releaseResources();
    }
}

TEST (PluginShell, HasOneProgramAndIgnoresProgramChanges)
{
    TavreloProcessor processor;

    EXPECT_EQ (processor.getNumPrograms(), 1);
    // Program 3 does not exist, and the rename targets the one that does. Neither call may have a
    // visible effect.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
}

TEST (PluginShell, SavesTheParameterTreeInTheBinaryXmlWrapper)
{
    TavreloProcessor processor;
    const auto blob = saveState (processor);

    // Guards the arithmetic below: sizes are unsigned, so size - 9 would wrap around on a shorter
    // blob.
    ASSERT_GT (blob.getSize(), 9u);
    const auto* bytes = static_cast<const uint8_t*> (blob.getData());
    EXPECT_EQ (juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), 4), "VC2!");
    // The stored length covers the text alone, so the eight header bytes and the closing zero come
    // off the total.
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    auto xml = juce::parseXML (xmlOf (blob));
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("TavreloState"));
    auto* param = xml->getChildByAttribute ("id", "enabled");
    ASSERT_NE (param, nullptr);
    EXPECT_TRUE (param->hasTagName ("PARAM"));
    // The fallback of -1.0 is no valid value, so a missing attribute fails the check instead of
    // passing for a stored one.
    EXPECT_EQ (param->getDoubleAttribute ("value", -1.0), 1.0);
    EXPECT_FALSE (xmlOf (blob).containsChar ('\n'));
}

TEST (PluginShell, StateSwitchedOffRestoresIntoAnotherInstance)
{
    TavreloProcessor first;
    setEnabled (first, false);
    const auto blob = saveState (first);

    TavreloProcessor second;
    // A new instance starts switched on; only because of that does the 0.0f below prove that the
    // blob was applied.
    ASSERT_EQ (enabledValue (second), 1.0f);
    second.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (enabledValue (second), 0.0f);

    // The same blob is restored a second time after the switch was moved. It must take effect
    // again, even though its contents were already loaded once.
    setEnabled (second, true);
    second.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (enabledValue (second), 0.0f);
}

TEST (PluginShell, IgnoresBrokenStateBlobs)
{
    // The good blob says off while a new processor is on. A broken variant that was applied after
    // all would thus show as 0.0f.
    TavreloProcessor reference;
    setEnabled (reference, false);
    const auto good = saveState (reference);

    // Each change works on a fresh copy, so a case differs from the good blob by its own damage
    // alone.
    auto withBytes = [&] (std::function<void (juce::MemoryBlock&)> change) {
        auto blob = good;
        change (blob);
        return blob;
    };

    // The cases fail at different stages. Some are too short to hold a header and text; others
    // have a header that contradicts the size: 0x80000000 reads as a negative signed length, and a
    // length equal to the whole blob runs past the end because the header takes eight bytes of it.
    // The random case leaves the header intact and spoils only the text from byte 8 on, where the
    // first value is 8 * 37 = 296, cut to 40.
    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases {
        { "empty", juce::MemoryBlock() },
        { "eight bytes", juce::MemoryBlock (good.getData(), 8) },
        { "wrong magic", withBytes ([] (juce::MemoryBlock& b) { b[0] = 'X'; }) },
        { "length zero", withBytes ([] (juce::MemoryBlock& b) { writeStoredLength (b, 0); }) },
        { "negative length", withBytes ([] (juce::MemoryBlock& b) { writeStoredLength (b, 0x80000000u); }) },
        { "not XML", blobAround ("this is not xml at all") },
        { "cut in half", juce::MemoryBlock (good.getData(), good.getSize() / 2) },
        { "length beyond the end", withBytes ([] (juce::MemoryBlock& b) { writeStoredLength (b, (uint32_t) b.getSize()); }) },
        { "random bytes", withBytes ([] (juce::MemoryBlock& b) { for (size_t i = 8; i < b.getSize(); ++i) b[i] = (char) (i * 37); }) },
    };

    for (const auto& [name, blob] : cases)
    {
        TavreloProcessor processor;
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (enabledValue (processor), 1.0f) << name;
        // Compares the whole saved text with that of a new instance, so a partly applied blob is
        // caught even if the switch itself is right.
        EXPECT_EQ (xmlOf (saveState (processor)), xmlOf (saveState (*std::make_unique<TavreloProcessor>()))) << name;
    }

    TavreloProcessor processor;
    // The size claims 100 bytes behind a null pointer, so the pointer has to be checked as well as
    // the size.
    processor.setStateInformation (nullptr, 100);
    EXPECT_EQ (enabledValue (processor), 1.0f);
}

TEST (PluginShell, AcceptsAnyParseableDocumentAsTheNewState)
{
    TavreloProcessor processor;
    const auto blob = blobAround (R"(<?xml version="1.0" encoding="UTF-8"?> <OtherRoot><PARAM id="enabled" value="0"/></OtherRoot>)");
    processor.setStateInformation (blob.getData(), (int) blob.getSize());

    EXPECT_EQ (enabledValue (processor), 0.0f);
    auto xml = juce::parseXML (xmlOf (saveState (processor)));
    ASSERT_NE (xml, nullptr);
    // The root's name is not checked on restoring, and it stays: the next save writes OtherRoot
    // back.
    EXPECT_TRUE (xml->hasTagName ("OtherRoot"));
}

TEST (PluginShell, AStoredValueThatIsNoNumberRestoresAsTheDefaultAndEveryoneAgrees)
{
    // What the switch shows and what the engine does must follow one rule: a note-off of a
    // sounding note is held back only when the parameter reads as on.
    const auto engineHoldsNoteOffs = [] (TavreloProcessor& processor) {
        // Preparing comes first because an unprepared engine has no hold window and would let the
        // note-off through even when switched on.
        processor.setRateAndBufferSizeDetails (48000.0, 64);
        processor.prepareToPlay (48000.0, 64);
        juce::AudioBuffer<float> audio (0, 64);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), 10);
        processor.processBlock (audio, midi);
        // The buffer is rewritten in place. Switched on, only the note-on is left and the count is
        // 1; switched off, both events pass and it is 2.
        return midi.getNumEvents() == 1;
    };

    struct Case
    {
        const char* stored;
        float expected;
    };

    const Case cases[] {
        { "nan", 1.0f },
        { "-nan", 1.0f },
        { "inf", 1.0f },
        { "-inf", 1.0f },
        { "1e300", 1.0f }, // finite as a double, not as the float the parameter keeps
        { "0", 0.0f },
        { "1", 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        const auto blob = blobAround (juce::String ("<TavreloState><PARAM id=\"enabled\" value=\"") + c.stored + "\"/></TavreloState>");
        TavreloProcessor processor;
        setEnabled (processor, c.expected < 0.5f); // the opposite, so the restore must change it
        processor.setStateInformation (blob.getData(), (int) blob.getSize());

        // The parameter was off before the non-finite cases, so 1.0f shows that they set the
        // default rather than leaving the old value in place.
        EXPECT_EQ (enabledValue (processor), c.expected);
        auto* parameter = dynamic_cast<juce::AudioParameterBool*> (processor.getValueTreeState().getParameter ("enabled"));
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (engineHoldsNoteOffs (processor), parameter->get());

        // Saved again, the state holds a number.
        const auto saved = xmlOf (saveState (processor));
        // Neither word occurs in the tag names, the attribute names or the ID, so a match could
        // only come from the stored value.
        EXPECT_FALSE (saved.containsIgnoreCase ("nan") || saved.containsIgnoreCase ("inf")) << saved;
    }
}

TEST (PluginShell, RefusesMarkupASavedStateNeverHas)
{
    // Processing instructions past the declaration, comments, CDATA and DTDs: JUCE's parser can
    // take minutes over a few hundred bytes of them (found by fuzzing; the input is a seed of
    // the state fuzzer). A state saved with the declaration still restores.
    const juce::String state ("<TavreloState><PARAM id=\"enabled\" value=\"0\"/></TavreloState>");
    // Every text stores the value 0, so an accepted one switches the processor off and a refused
    // one leaves it at its default of on.
    const std::pair<juce::String, bool> cases[] {
        { state, true },
        { R"(<?xml version="1.0" encoding="UTF-8"?>)"
          "\n" + state,
          true },
        { "<TavreloState><?te><PARAM id=\"enabled\" value=\"0\"/></TavreloState>", false },
        { "<?xml version=\"1.0\"?><TavreloState><PARAM id=\"enabled\" value=\"0\"/><?x?></TavreloState>", false },
        { "<TavreloState><!-- note --><PARAM id=\"enabled\" value=\"0\"/></TavreloState>", false },
        { "<!DOCTYPE x><TavreloState><PARAM id=\"enabled\" value=\"0\"/></TavreloState>", false },
    };

    for (const auto& [text, restores] : cases)
    {
        SCOPED_TRACE (text);
        TavreloProcessor processor;
        const auto blob = blobAround (text);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (enabledValue (processor), restores ? 0.0f : 1.0f);
    }
}

TEST (PluginShell, RefusesABlobCutShortEvenWhenItsFragmentParses)
{
    TavreloProcessor reference;
    setEnabled (reference, false);
    const auto good = saveState (reference);

    // Cut inside the root's tag name: the fragment "<Tavrelo" still parses as an element.
    const auto cut = xmlOf (good).indexOf ("State>") + 8;
    // Proves that the parser alone would accept the fragment, so the refusal below has to come
    // from comparing the stored length with the size.
    ASSERT_NE (juce::parseXML (xmlOf (good).substring (0, cut - 8)), nullptr);

    TavreloProcessor processor;
    processor.setStateInformation (good.getData(), cut);
    EXPECT_EQ (enabledValue (processor), 1.0f);
    // The fragment's root would have been called Tavrelo; the full name shows that the old state
    // was kept.
    EXPECT_TRUE (xmlOf (saveState (processor)).contains ("<TavreloState>"));
}

TEST (PluginShell, NamesEveryPluginFormatForUsagePings)
{
    using P = juce::AudioProcessor;
    const std::pair<P::WrapperType, const char*> cases[] {
        { P::wrapperType_VST, "vst" },
        { P::wrapperType_VST3, "vst3" },
        { P::wrapperType_AudioUnit, "au" },
        { P::wrapperType_AudioUnitv3, "auv3" },
        { P::wrapperType_AAX, "aax" },
        { P::wrapperType_Standalone, "standalone" },
        { P::wrapperType_Unity, "unity" },
        { P::wrapperType_LV2, "lv2" },
        { P::wrapperType_Undefined, "unknown" },
    };

    for (const auto& [type, word] : cases)
        EXPECT_EQ (SostraKit::pluginFormatName (type), word);

    // Built outside any plug-in wrapper, the instance reports an unknown format.
    TavreloProcessor processor;
    EXPECT_EQ (processor.getTelemetryClient().getConfig().pluginFormat, "unknown");
    EXPECT_EQ (processor.getTelemetryClient().getConfig().productSlug, "sostra");
}

TEST (PluginShell, ReadsAStateBlobWithinItsBytes)
{
    // The stored text runs to the blob's very end and stops inside a multi-byte sequence. In a
    // heap buffer of exactly the blob's size, AddressSanitizer catches any read beyond it.
    for (const auto* tail : { "\xe2", "\xf0\x9f", "\xc3" })
    {
        SCOPED_TRACE (juce::String::toHexString (tail, (int) std::strlen (tail)));
        const std::string text = std::string ("<TavreloState><PARAM id=\"enabled\" value=\"0.0\"/></TavreloState>") + tail;

        std::vector<char> header (8);
        const auto magic = juce::ByteOrder::swapIfBigEndian ((uint32_t) 0x21324356);
        // The length covers the tail too, and no closing zero follows. With the one-byte tail
        // "\xe2" the text has 62 + 1 = 63 bytes and the blob 8 + 63 = 71.
        const auto length = juce::ByteOrder::swapIfBigEndian ((uint32_t) text.size());
        std::memcpy (header.data(), &magic, 4);
        std::memcpy (header.data() + 4, &length, 4);

        const auto size = header.size() + text.size();
        std::unique_ptr<char[]> exact (new char[size]);
        std::memcpy (exact.get(), header.data(), header.size());
        std::memcpy (exact.get() + header.size(), text.data(), text.size());

        TavreloProcessor processor;
        processor.setStateInformation (exact.get(), (int) size);
        EXPECT_EQ (enabledValue (processor), 0.0f) << "the document before the stray bytes is the state";
    }
}

TEST (PluginShell, FeedsTheEngineAsTheModelExpects)
{
    // The engine's tests drive it alone and play the processor's part themselves: which path a
    // block takes, the rate it is given, whether the transport plays. The processor must play
    // that part the same way, through its parameter, the host's bypass, its play head and its
    // preparation: each block here turns on one of them.
    using midi_events::Bytes;
    using midi_events::Event;
    // Status bytes with a zero low nibble, so all these notes are on the first MIDI channel.
    const auto on = [] (int note) { return Bytes { 0x90, (uint8_t) note, 100 }; };
    const auto off = [] (int note) { return Bytes { 0x80, (uint8_t) note, 64 }; };

    TavreloProcessor processor;
    EngineComparison engines (processor);
    // Each call checks its own block, but notes, held note-offs and pending requests carry over to
    // the next. The order of the calls below is therefore part of the test, and inserting one
    // changes what the later ones cover.
    auto play = [&engines] (int numSamples, bool bypassed, const std::vector<Event>& input) {
        EXPECT_EQ (engines.processBlock (numSamples, bypassed, input), "");
    };

    // Unprepared: no hold window.
    play (64, false, { { 0, on (60) }, { 10, off (60) } });

    engines.prepare (48000.0);
    engines.setPlaying (true);
    // Note 60 is struck twice without a release, and 61 is released 12 samples before the block
    // ends, so its note-off is still held when the next block begins.
    play (512, false, { { 0, on (60) }, { 0, on (61) }, { 100, on (60) }, { 500, off (61) } });
    engines.setPlaying (false); // ends the merged note 60; 61 is still held
    play (512, false, {});

    engines.setEnabled (false);
    // Position 600 lies beyond the 512 samples of the block. The switched-on block below repeats
    // this and adds an event at -5, so out-of-range positions are covered on both paths.
    play (512, false, { { 5, Bytes { 0xb0, 1, 1 } }, { 600, on (62) } });
    engines.setEnabled (true);
    play (512, false, { { -5, Bytes { 0xb0, 1, 2 } }, { 0, on (62) }, { 600, on (63) } });

    engines.requestRearm();
    engines.setEnabled (false); // the request waits for a switched-on block
    play (512, false, { { 0, on (64) } });
    engines.setEnabled (true);
    play (512, false, { { 0, on (65) } });
    play (512, false, {});
    // This time the switch is already on, so the request can be met by the very next block.
    engines.requestRearm();
    play (512, false, { { 0, on (66) } });

    // Note 67 starts while bypassed and is released in the normal block that follows, which covers
    // a note that spans the change of path.
    play (512, true, { { 3, on (67) } });
    play (512, false, { { 0, off (67) }, { 0, on (68) } });

    // Prepares again at another rate without releasing first, while note 68 is still sounding. Its
    // release arrives afterwards, in a block four times as long as the earlier ones.
    engines.prepare (44100.0);
    play (2048, false, { { 0, on (69) }, { 10, off (69) }, { 20, off (68) } });

    // The note-off at 100 has 412 samples left in its block. Releasing and preparing again come
    // next, and the empty block at the end compares what is left of it.
    play (512, false, { { 0, on (70) }, { 100, off (70) } });
    engines.releaseResources();
    engines.prepare (48000.0);
    play (512, false, {});
}
