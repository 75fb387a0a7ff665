#include "Demo.h"

#include "Diagnostics.h"

#include "DemoClip.h"
#include "DemoSynth.h"
#include "HostedPlugin.h"
#include "EventList.h"
#include "LoopRenderer.h"
#include "NoteSpans.h"
#include "PianoRoll.h"

namespace
{
int countNoteOns (const EventStream& events)
{
    return (int) std::count_if (events.begin(), events.end(), [] (const TimedEvent& e) { return e.message.isNoteOn(); });
}

double longestNoteSeconds (const EventStream& events, juce::int64 length, double sampleRate)
{
    juce::int64 longest = 0;

    for (const auto& span : findNoteSpans (events, length))
        longest = std::max (longest, span.end - span.start);

    return (double) longest / sampleRate;
}

} // namespace

using diagnostics::fail;

int runDemo (const juce::File& bundle, const juce::File& outputFolder)
{
    RenderSettings settings; // 48 kHz, 512-sample blocks, four passes

    if (! outputFolder.createDirectory())
        return fail ("cannot create " + outputFolder.getFullPathName());

    const auto clipFile = outputFolder.getChildFile ("clip.mid");
    {
        clipFile.deleteFile();
        juce::FileOutputStream out (clipFile);

        if (! out.openedOk() || ! makeDemoClip().writeTo (out, 1))
            return fail ("cannot write " + clipFile.getFullPathName());
    }

    juce::String error;
    const auto clip = Clip::readFrom (clipFile, error);

    if (error.isNotEmpty())
        return fail (error);

    auto plugin = HostedPlugin::load (bundle, settings.sampleRate, settings.blockSize);

    if (plugin.instance == nullptr)
        return fail (plugin.error);

    const auto before = unrollLoop (clip, settings.loops, settings.sampleRate);
    const auto length = renderLength (clip, settings);
    const auto after = renderThrough (*plugin.instance, before, length, settings);
    const auto loopSamples = (juce::int64) std::llround (clip.lengthSeconds * settings.sampleRate);

    const auto writeAll = [&] (const EventStream& events, const juce::String& name) {
        return writeMidiFile (events, settings.sampleRate, clip.tempoBpm, outputFolder.getChildFile (name + ".mid"))
               && outputFolder.getChildFile (name + ".txt").replaceWithText (formatEventList (events))
               && writeWavFile (renderWithDemoSynth (events, settings.sampleRate, length + (juce::int64) settings.sampleRate),
                                settings.sampleRate, outputFolder.getChildFile (name + ".wav"));
    };

    if (! writeAll (before, "before") || ! writeAll (after, "after"))
        return fail ("cannot write the demo files into " + outputFolder.getFullPathName());

    const auto picture = drawPianoRoll ({ { "Before: the looping host's MIDI", &before },
                                          { "After: through " + plugin.description.name, &after } },
                                        settings.sampleRate, length, loopSamples);
    const auto pictureFile = outputFolder.getChildFile ("piano-roll.png");
    pictureFile.deleteFile();
    {
        juce::FileOutputStream out (pictureFile);
        juce::PNGImageFormat png;

        if (! out.openedOk() || ! png.writeImageToStream (picture, out))
            return fail ("cannot write " + pictureFile.getFullPathName());
    }

    const auto joined = countNoteOns (before) - countNoteOns (after);
    std::cout << "Demo: a one-bar clip (" << clip.lengthSeconds << " s, a five-note pad chord drawn to the bar's end "
              << "under a short melody) looped " << settings.loops << " times at " << settings.sampleRate / 1000.0
              << " kHz in " << settings.blockSize << "-sample blocks went through "
              << (plugin.description.name + " " + plugin.description.version).trim() << " ("
              << plugin.description.pluginFormatName << "). The host sent " << countNoteOns (before) << " note-ons; "
              << countNoteOns (after) << " came out, so " << joined << " note-off/note-on pairs at loop points were "
              << "joined into continuous notes. The longest note lasted "
              << juce::String (longestNoteSeconds (before, length, settings.sampleRate), 3) << " s before and "
              << juce::String (longestNoteSeconds (after, length, settings.sampleRate), 3) << " s after. "
              << "Files: " << outputFolder.getFullPathName() << "/{clip.mid, before.*, after.*, piano-roll.png}."
              << std::endl;
    return 0;
}
