// sostra-host: loads a VST3 or LV2 bundle through JUCE's hosting, as a DAW would, and plays MIDI
// through it. Used by the tests and by the demo.
//
// The command line is read with CLI11 (Debian's libcli11-dev, header-only): it has subcommands
// with their own --help, refuses unknown options and stray arguments, and knows options that
// exclude or need each other. Numbers are read by the checks below, whole: CLI11's own conversion
// would take "010" as octal.

#include "AccessibilityTree.h"
#include "AudioFiles.h"
#include "Demo.h"
#include "Diagnostics.h"
#include "EditorCycles.h"
#include "HostedPlugin.h"
#include "EventList.h"
#include "LoopRenderer.h"
#include "ParameterText.h"
#include "SostraBuildConfig.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <vector>

using diagnostics::fail;
using diagnostics::refuseUsage;
using diagnostics::warn;

namespace
{
// What a render may ask for. Beyond these a run would take hours or all the memory there is.
constexpr juce::int64 minSampleRate = 8000, maxSampleRate = 384000;
// The upper limits are shared by the option checks in main, which keep the numbers small enough
// that runRender can read block size and loops with getIntValue.
constexpr juce::int64 maxBlockSize = 16384;
constexpr juce::int64 maxLoops = 1000;
constexpr double maxTailSeconds = 60.0;
// Bounds a render together with the sample rate: 3600 s is 172,800,000 samples at 48000 Hz and
// 1,382,400,000 at 384000 Hz. main checks positions against the larger figure, because the rate is
// not settled while options are still being read; runRender then checks against the chosen rate.
constexpr double maxRenderSeconds = 3600.0;

/** The text as a whole number: digits only, nothing before or after. */
std::optional<juce::int64> readWholeNumber (const juce::String& text)
{
    // The empty test is needed because containsOnly is true of an empty string. Eighteen digits
    // reach at most 999,999,999,999,999,999, which fits a 64-bit integer, so the conversion below
    // cannot overflow. A sign, a space or a point is refused.
    if (text.isEmpty() || text.length() > 18 || ! text.containsOnly ("0123456789"))
        return std::nullopt;

    return text.getLargeIntValue();
}

/** The text as a decimal number: digits with at most one point between them, nothing else. */
std::optional<double> readDecimal (const juce::String& text)
{
    // Without a point, `whole` is the entire text and `fraction` is empty, so "5" passes. "0.25"
    // splits into "0" and "25". ".5" fails for its empty whole part, "5." for its empty fraction,
    // and "1.2.3" because its fraction "2.3" still holds a point. Signs and exponents are refused
    // too.
    const auto whole = text.upToFirstOccurrenceOf (".", false, false);
    const auto fraction = text.fromFirstOccurrenceOf (".", false, false);

    if (whole.isEmpty() || whole.length() > 12 || ! whole.containsOnly ("0123456789")
        || (text.contains (".") && (fraction.isEmpty() || ! fraction.containsOnly ("0123456789"))))
        return std::nullopt;

    return text.getDoubleValue();
}

/** A check of an option's text: a number as `read` reads it, from `min` to `max`. */
template <typename Number>
CLI::Validator numberIn (std::optional<Number> (*read) (const juce::String&), Number min, Number max, const char* kind)
{
    // CLI11 takes an empty result as acceptance and other text as the error message. The lambda
    // captures by value because the validator is kept by its option long after this call returns.
    // It leaves `text` unchanged, so the option stores what was typed and the number is converted
    // again where it is used.
    return CLI::Validator (
        [read, min, max, kind] (std::string& text) -> std::string {
            const auto value = read (juce::String (text));

            if (! value.has_value())
                return "'" + text + "' is not " + kind;

            // Both ends are allowed: with 1 to 64, "64" passes and "65" is refused with the range
            // in the message.
            if (*value < min || *value > max)
                return "must be from " + juce::String (min).toStdString() + " to " + juce::String (max).toStdString() + ", not " + text;

            return {};
        },
        "");
}

// This wrapper and the next fix the number type. numberIn deduces Number from the reader and from
// both limits, which must agree, so plain int limits such as 1 and 64 are widened to int64 here
// first.
CLI::Validator wholeNumberIn (juce::int64 min, juce::int64 max) { return numberIn (readWholeNumber, min, max, "a whole number"); }

CLI::Validator decimalIn (double min, double max) { return numberIn (readDecimal, min, max, "a number"); }

juce::File fileNamed (const std::string& name)
{
    // getChildFile returns an absolute path as it is and resolves a relative one against the
    // working directory, whereas juce::File's own constructor expects an absolute path. The
    // argument is decoded as UTF-8 so that names beyond ASCII survive.
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (juce::CharPointer_UTF8 (name.c_str())));
}

// JUCE-built VST3 plug-ins publish such parameters to receive MIDI controllers, and there can be
// very many of them. Recognised by the start of the name alone, they are counted by printInfo,
// left out of parameterNames and refused by readSetting.
bool isHiddenControllerParameter (juce::AudioProcessorParameter& p)
{
    return p.getName (64).startsWith ("MIDI CC ");
}

/** The parameters a user can name, as they are named. */
juce::StringArray parameterNames (juce::AudioProcessor& plugin)
{
    juce::StringArray names;

    for (auto* parameter : plugin.getParameters())
        if (! isHiddenControllerParameter (*parameter))
            names.add (parameter->getName (128));

    return names;
}

/** Reads "NAME=VALUE[@SAMPLE]" against the loaded plug-in: a known name, a value the parameter
    takes (parameterText::read) and a sample within the render. On failure `error` says why.
*/
std::optional<ParameterChange> readSetting (const HostedPlugin& plugin, const juce::String& setting,
                                            juce::int64 renderSamples, juce::String& error)
{
    // Fills `error` and yields nullopt, so a failing check can be written as one return. The
    // setting is cut to 64 characters to keep the message readable when a long text was passed by
    // mistake.
    const auto fullError = [&] (const juce::String& why) {
        error = "--set " + setting.substring (0, 64) + ": " + why;
        return std::nullopt;
    };

    if (! setting.contains ("="))
        return fullError ("give NAME=VALUE or NAME=VALUE@SAMPLE");

    // The first '=' ends the name and the first '@' after it ends the value. "Bypass=On@4800"
    // gives the name "Bypass", the rest "On@4800", the value "On" and, further down, sample 4800.
    // Without an '@' the value is the entire rest.
    const auto name = setting.upToFirstOccurrenceOf ("=", false, false);
    const auto rest = setting.fromFirstOccurrenceOf ("=", false, false);
    const auto valueText = rest.upToFirstOccurrenceOf ("@", false, false);
    auto* parameter = plugin.findParameter (name);

    // A hidden controller parameter is treated as unknown even though it was found, which agrees
    // with the list of names printed in the message.
    if (parameter == nullptr || isHiddenControllerParameter (*parameter))
        return fullError ("the plug-in has no parameter '" + name.substring (0, 64) + "'; its parameters are "
                          + parameterNames (*plugin.instance).joinIntoString (", "));

    juce::String why;
    const auto value = parameterText::read (*parameter, valueText, why);

    if (! value.has_value())
        return fullError (why);

    // A setting without '@' applies from the start of the render.
    juce::int64 sample = 0;

    if (rest.contains ("@"))
    {
        // "On@" leaves an empty sample text, which readWholeNumber refuses, so a trailing '@' is
        // an error and does not mean sample 0. The position must lie below renderSamples: in a
        // render of 60000 samples, 59999 is the last one accepted.
        const auto sampleText = rest.fromFirstOccurrenceOf ("@", false, false);
        const auto position = readWholeNumber (sampleText);

        if (! position.has_value() || *position >= renderSamples)
            return fullError ("the sample must be a whole number from 0 to " + juce::String (renderSamples - 1)
                              + ", within the render");

        sample = *position;
    }

    // The change refers to a parameter owned by the plug-in instance, so it must not outlive that
    // instance. In runRender the list of changes is declared after the plug-in and is therefore
    // destroyed before it.
    return ParameterChange { sample, parameter, *value };
}

/** What `info` prints: what the host knows of the plug-in, leaving out what it does not. */
void printInfo (const HostedPlugin& plugin)
{
    const auto& d = plugin.description;
    auto& p = *plugin.instance;

    // Drops a line whose value is empty, so a field the plug-in does not fill in, or an empty
    // program list, leaves no bare label behind.
    const auto line = [] (const char* name, const juce::String& value) {
        if (value.isNotEmpty())
            std::cout << name << ": " << value << "\n";
    };

    line ("name", d.name);
    line ("vendor", d.manufacturerName);
    line ("version", d.version);
    line ("format", d.pluginFormatName);

    for (const auto& binary : HostedPlugin::findLoadedBinaries())
        line ("binary", binary);

    // LV2's base class, "Plugin", says nothing a host could file the plug-in under.
    line ("categories", d.category == "Plugin" ? juce::String() : d.category);
    std::cout << "midi-input: " << (p.acceptsMidi() ? "yes" : "no") << "\n"
              << "midi-output: " << (p.producesMidi() ? "yes" : "no") << "\n"
              << "audio-inputs: " << p.getBusCount (true) << " buses, " << p.getTotalNumInputChannels() << " channels\n"
              << "audio-outputs: " << p.getBusCount (false) << " buses, " << p.getTotalNumOutputChannels() << " channels\n"
              << "has-editor: " << (p.hasEditor() ? "yes" : "no") << "\n";

    // JUCE's VST3 hosting lists a plug-in's programs only when it has more than one.
    juce::StringArray programs;

    // Programs without a name are skipped. The quotes keep names apart when a name itself contains
    // a comma.
    for (int i = 0; i < p.getNumPrograms(); ++i)
        if (const auto name = p.getProgramName (i); name.isNotEmpty())
            programs.add ("\"" + name + "\"");

    line ("programs", programs.joinIntoString (", "));

    int hidden = 0;

    for (auto* parameter : p.getParameters())
    {
        if (isHiddenControllerParameter (*parameter))
        {
            ++hidden;
            continue;
        }

        // Each value as the parameter shows it, and the normalised value a host hands the plug-in.
        const auto value = parameter->getValue(), defaultValue = parameter->getDefaultValue();
        // The bypass parameter is recognised by comparing pointers. If the plug-in has none,
        // getBypassParameter returns null, nothing matches, and each line gets the ordinary label.
        std::cout << (parameter == p.getBypassParameter() ? "bypass-parameter: " : "parameter: ")
                  << parameter->getName (128) << " = " << parameterText::show (*parameter, value) << " [" << value << "]"
                  << " (default " << parameterText::show (*parameter, defaultValue) << " [" << defaultValue << "], "
                  << (parameter->isAutomatable() ? "automatable" : "not automatable") << ")\n";
    }

    // endl flushes the output here, before runInfo goes to sleep, so a program reading through a
    // pipe has the report while the instances are still loaded.
    std::cout << "midi-controller-parameters: " << hidden << std::endl;
}

// Numbers stay text until runInfo converts them. The checks in main run on what the user typed,
// not on these defaults, so a changed default must be kept within the range by hand.
struct InfoOptions
{
    std::string bundle, loadState, instances = "1", lingerMs = "0";
};

// Loads the bundle, restores a state if one was given, adds further instances, prepares them,
// prints the report and waits. The result is the process's exit code. The first instance is the
// one reported on.
int runInfo (const InfoOptions& options)
{
    const auto bundle = fileNamed (options.bundle);
    auto plugin = HostedPlugin::load (bundle, 48000.0, 512);

    if (plugin.instance == nullptr)
        return fail (plugin.error);

    // The state goes into the first instance alone, before it is prepared, so the values printed
    // are the restored ones.
    if (! options.loadState.empty() && ! plugin.loadStateFrom (fileNamed (options.loadState)))
        return fail ("--load-state: " + plugin.error);

    // Further instances of the same bundle, alive together as in a project that uses several.
    std::vector<HostedPlugin> others;

    // Counts from 1 because `plugin` is already the first instance: "--instances 3" loads two
    // more, and the default of 1 loads none. If one fails to load, the command ends and those
    // already loaded are released with the vector.
    for (auto i = 1; i < juce::String (options.instances).getIntValue(); ++i)
    {
        others.push_back (HostedPlugin::load (bundle, 48000.0, 512));

        if (others.back().instance == nullptr)
            return fail (others.back().error);
    }

    // Put to use as a DAW puts a plug-in on a track: prepared to play (which is also when a plug-in
    // may start its background work). An LV2 plug-in is prepared as it is instantiated, and JUCE's
    // LV2 hosting would build it afresh to prepare it again.
    if (plugin.description.pluginFormatName != "LV2")
    {
        // Uses the same rate and block size as the load above; the two must be changed together.
        plugin.instance->prepareToPlay (48000.0, 512);

        for (auto& other : others)
            other.instance->prepareToPlay (48000.0, 512);
    }

    printInfo (plugin);

    // Kept loaded a while, so that what the instances do in the background can be watched.
    juce::Thread::sleep (juce::String (options.lingerMs).getIntValue());
    return 0;
}

// An empty string means the option was not given, and runRender tests for that. For `length` it
// selects a length taken from the list, and for `stopAt` it leaves the transport setting at its
// default.
struct RenderOptions
{
    std::string bundle, clip, events, length, loops = "4", sampleRate = "48000", blockSize = "512", tail = "0.25", stopAt;
    std::vector<std::string> settings;
    bool bypass = false;
    std::string loadState, saveState, outMidi, outEvents, inEvents, audioIn, audioOut;
};

// Input, lengths and the stop position are settled before the plug-in is loaded, so a mistake
// there is reported without starting it. Then come state, parameter changes and audio files, the
// render itself, and last the output files. Any failure returns at once with fail's exit code.
int runRender (const RenderOptions& options)
{
    RenderSettings settings;
    // The checks in main have already refused anything but digits in range, so these conversions
    // need no error handling.
    settings.sampleRate = (double) juce::String (options.sampleRate).getLargeIntValue();
    settings.blockSize = juce::String (options.blockSize).getIntValue();
    settings.loops = juce::String (options.loops).getIntValue();
    settings.tailSeconds = juce::String (options.tail).getDoubleValue();

    // Tail and limit are counted in samples at the chosen rate. At 48000 Hz the default tail of
    // 0.25 s is 12000 samples and the limit 172,800,000. The tail is rounded to the nearest
    // sample, so a decimal that falls just under a whole sample does not lose one.
    const auto maxRenderSamples = (juce::int64) (maxRenderSeconds * settings.sampleRate);
    const auto tailSamples = (juce::int64) std::llround (settings.tailSeconds * settings.sampleRate);

    EventStream input;
    juce::int64 length = 0; // the input's timeline; the tail follows it
    double tempo = 120.0;

    if (! options.clip.empty())
    {
        juce::String error;
        const auto clip = Clip::readFrom (fileNamed (options.clip), error);

        // readFrom returns an empty clip when it fails, so the error text is what tells a failure
        // apart.
        if (error.isNotEmpty())
            return fail ("--clip: " + error);

        // Tested before the loop is unrolled, so an oversized request never builds its event list.
        // An 8 s clip with 450 loops makes 3600 s, and the default tail takes it to 3600.25 s,
        // which is refused.
        if (clip.lengthSeconds * settings.loops + settings.tailSeconds > maxRenderSeconds)
            return fail ("--loops: " + juce::String (settings.loops) + " passes of a " + juce::String (clip.lengthSeconds, 3)
                         + " s clip would play for longer than a render may last (an hour)");

        input = unrollLoop (clip, settings.loops, settings.sampleRate);
        // The tail is taken off here and added again for totalSamples, so the total equals
        // renderLength exactly and both kinds of input share the code below.
        length = renderLength (clip, settings) - tailSamples;
        // The tempo is needed for the file written by --out-midi; an event list carries none and
        // keeps the 120 set above.
        tempo = clip.tempoBpm;
    }
    else
    {
        const auto file = fileNamed (options.events);
        juce::MemoryBlock bytes;

        if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
            return fail ("--events: cannot read the event list " + file.getFullPathName());

        juce::String error;
        // An empty optional means the list could not be parsed. A list without events is valid and
        // plays for one sample plus the tail.
        const auto parsed = parseEventList (bytes, error);

        if (! parsed.has_value())
            return fail ("--events: " + file.getFullPathName() + ", " + error);

        input = *parsed;
        // The list may be written in any order, but the code below takes its last entry as the
        // latest event. The sort is stable so that events on the same sample keep the order of the
        // file; a note-off followed by a note-on of the same key would otherwise risk being
        // swapped.
        std::stable_sort (input.begin(), input.end(),
                          [] (const TimedEvent& a, const TimedEvent& b) { return a.sample < b.sample; });

        // Without a length the list plays to its last event; the tail then lets what the plug-in
        // holds come out.
        length = options.length.empty() ? (input.empty() ? 1 : input.back().sample + 1)
                                        : juce::String (options.length).getLargeIntValue();

        // This is the check against the real rate. A --length of 172800000 passes the option's own
        // range, but at 48000 Hz with the default tail it comes to 172,812,000 samples and is
        // refused here.
        if (length + tailSamples > maxRenderSamples)
            return fail ((options.length.empty() ? "--events: the list's last event lies" : "--length: the render would last")
                         + juce::String (" beyond an hour at ") + juce::String (options.sampleRate) + " Hz, the longest a render may be");

        // Can find something only when --length was given, since the default length is one past
        // the last event. With a length of 100, events at 0 to 99 stay and one at 100 is dropped.
        const auto beyond = std::count_if (input.begin(), input.end(), [length] (const TimedEvent& e) { return e.sample >= length; });

        if (beyond > 0)
        {
            warn ("--length: " + juce::String ((int) beyond) + (beyond == 1 ? " event lies" : " events lie") + " at or after sample "
                  + juce::String (length) + ", the end of the render, and " + (beyond == 1 ? "is" : "are") + " left out");
            // Dropped from `input` itself, so --in-events later lists just what was left to play.
            input.erase (std::remove_if (input.begin(), input.end(), [length] (const TimedEvent& e) { return e.sample >= length; }),
                         input.end());
        }
    }

    // Valid positions run from 0 to totalSamples - 1. --stop-at and the '@' part of --set are both
    // measured against this total, so they may also fall within the tail.
    const auto totalSamples = length + tailSamples;

    if (! options.stopAt.empty())
    {
        settings.stopAtSample = juce::String (options.stopAt).getLargeIntValue();

        if (settings.stopAtSample >= totalSamples)
            return fail ("--stop-at: the sample must be from 0 to " + juce::String (totalSamples - 1) + ", within the render");
    }

    auto plugin = HostedPlugin::load (fileNamed (options.bundle), settings.sampleRate, settings.blockSize);

    if (plugin.instance == nullptr)
        return fail (plugin.error);

    // Restored before the parameter changes are gathered and rendered, so --bypass and --set act
    // on top of the saved state.
    if (! options.loadState.empty() && ! plugin.loadStateFrom (fileNamed (options.loadState)))
        return fail ("--load-state: " + plugin.error);

    std::vector<ParameterChange> changes;

    if (options.bypass)
    {
        auto* bypass = plugin.instance->getBypassParameter();

        if (bypass == nullptr)
            return fail ("--bypass: the plug-in has no bypass parameter");

        // Normalised 1 at sample 0, placed ahead of the --set changes in the list.
        changes.push_back ({ 0, bypass, 1.0f });
    }

    // Read after loading because names and values can be checked only against the plug-in's own
    // parameters. The changes are kept in the order given on the command line.
    for (const auto& text : options.settings)
    {
        juce::String error;
        const auto change = readSetting (plugin, juce::String (juce::CharPointer_UTF8 (text.c_str())), totalSamples, error);

        if (! change.has_value())
            return fail (error);

        changes.push_back (*change);
    }

    // The callbacks set below capture the reader, the writer and the flag by reference, so these
    // must stay alive until renderThrough has returned. A callback is left unset when its option
    // was not given.
    RenderAudio audio;
    std::unique_ptr<WavInput> audioIn;
    std::unique_ptr<WavOutput> audioOut;
    auto audioOutWritten = true;
    const auto inputs = plugin.instance->getTotalNumInputChannels();
    const auto outputs = plugin.instance->getTotalNumOutputChannels();

    if (! options.audioIn.empty())
    {
        if (inputs == 0)
            return fail ("--audio-in: the plug-in has no audio input");

        juce::String error;
        audioIn = WavInput::open (fileNamed (options.audioIn), settings.sampleRate, error);

        if (audioIn == nullptr)
            return fail ("--audio-in: " + error);

        // More channels than the plug-in takes is a warning and not an error: a stereo file into a
        // mono input still plays, without its second channel.
        if (audioIn->getNumChannels() > inputs)
            warn ("--audio-in: the file has " + juce::String (audioIn->getNumChannels()) + " channels and the plug-in's input "
                  + juce::String (inputs) + "; the rest are left out");

        // `start` is the block's position in the render, which the reader uses to find the
        // matching place in the file.
        audio.fillInput = [&audioIn, inputs] (juce::AudioBuffer<float>& block, juce::int64 start) { audioIn->read (block, inputs, start); };
    }

    if (! options.audioOut.empty())
    {
        if (outputs == 0)
            return fail ("--audio-out: the plug-in has no audio output");

        juce::String error;
        audioOut = WavOutput::create (fileNamed (options.audioOut), settings.sampleRate, outputs, error);

        if (audioOut == nullptr)
            return fail ("--audio-out: " + error);

        audio.takeOutput = [&audioOut, &audioOutWritten] (const juce::AudioBuffer<float>& block) {
            // write stands first in the condition so that it is still called after an earlier
            // block has failed. One failed block keeps the flag false to the end, and it is
            // reported once, after the render.
            audioOutWritten = audioOut->write (block) && audioOutWritten;
        };
    }

    const auto output = renderThrough (*plugin.instance, input, totalSamples, settings, changes, audio);
    audioOut.reset(); // finishes the file

    if (! audioOutWritten)
        return fail ("--audio-out: cannot write " + fileNamed (options.audioOut).getFullPathName());

    // Saved after the render, so the state reflects the parameter changes made during it. The
    // files from here on are written one after another, and a failure leaves those already written
    // in place.
    if (! options.saveState.empty() && ! plugin.saveStateTo (fileNamed (options.saveState)))
        return fail ("--save-state: " + plugin.error);

    // For a clip this is the unrolled loop; for an event list it is the sorted and trimmed one,
    // which may differ from the file that was read.
    if (! options.inEvents.empty() && ! fileNamed (options.inEvents).replaceWithText (formatEventList (input)))
        return fail ("--in-events: cannot write " + fileNamed (options.inEvents).getFullPathName());

    if (! options.outMidi.empty() && ! writeMidiFile (output, settings.sampleRate, tempo, fileNamed (options.outMidi)))
        return fail ("--out-midi: cannot write " + fileNamed (options.outMidi).getFullPathName());

    if (! options.outEvents.empty())
    {
        if (! fileNamed (options.outEvents).replaceWithText (formatEventList (output)))
            return fail ("--out-events: cannot write " + fileNamed (options.outEvents).getFullPathName());
    }
    else
    {
        std::cout << formatEventList (output);
    }

    return 0;
}

const char* const bundleHelp = "the plug-in: a VST3 bundle (.vst3) or, on Linux, an LV2 bundle (.lv2)";
} // namespace

// Declares the commands, parses, and hands over to one run function, whose result is the exit
// code. The options are bound by reference to the locals declared beside them, so these must live
// until parsing is done.
int main (int argc, char* argv[])
{
    CLI::App app { "Loads a VST3 or LV2 bundle through JUCE's plug-in hosting, as a DAW does, and plays MIDI through it.",
                   "sostra-host" };
    // Exactly one command is required; the dispatch at the end of main relies on it.
    app.require_subcommand (1);
    app.get_formatter()->column_width (30);
    app.footer ("BUNDLE is a VST3 bundle (.vst3) or, on Linux, an LV2 bundle (.lv2). Each command has its own help: "
                "sostra-host render --help.");

    InfoOptions info;
    auto* infoCommand = app.add_subcommand ("info", "Prints what a host sees of the plug-in: identity, buses, parameters "
                                                    "(each value as the parameter shows it, then normalised in brackets).");
    infoCommand->add_option ("bundle", info.bundle, bundleHelp)->required()->type_name ("BUNDLE");
    infoCommand->add_option ("--load-state", info.loadState, "restore a state saved by render --save-state")->type_name ("FILE");
    infoCommand->add_option ("--instances", info.instances, "load this many instances together (1 to 64, 1 by default)")->check (wholeNumberIn (1, 64))->type_name ("N");
    infoCommand->add_option ("--linger-ms", info.lingerMs, "stay loaded this long afterwards (0 to 600000, 0 by default)")->check (wholeNumberIn (0, 600000))->type_name ("MS");

    RenderOptions render;
    auto* renderCommand = app.add_subcommand ("render", "Plays a looping clip or an event list through the plug-in and prints "
                                                        "what comes out (or writes it with --out-events).");
    renderCommand->add_option ("bundle", render.bundle, bundleHelp)->required()->type_name ("BUNDLE");
    auto* clip = renderCommand->add_option ("--clip", render.clip, "a standard MIDI file, played looped as a DAW loops a clip")->type_name ("FILE.mid");
    auto* events = renderCommand->add_option ("--events", render.events, "an event list: per line a sample position and one MIDI "
                                                                         "message in hex ('0 90 3c 64'); '#' starts a comment")
                       ->type_name ("FILE.txt");
    // Refuses both together. That one of them must be present is checked after parsing.
    clip->excludes (events);
    renderCommand->add_option ("--loops", render.loops, "clips only: how many passes of the clip (1 to 1000, 4 by default)")
        ->check (wholeNumberIn (1, maxLoops))
        ->needs (clip)
        ->type_name ("N");
    // The upper limit is an hour at the highest rate, 1,382,400,000 samples, since --sample-rate
    // may come later on the command line.
    renderCommand->add_option ("--length", render.length, "event lists only: the samples the list plays for (from 1; by default "
                                                          "up to its last event); events from there on are left out, with a warning")
        ->check (wholeNumberIn (1, (juce::int64) (maxRenderSeconds * maxSampleRate)))
        ->needs (events)
        ->type_name ("SAMPLES");
    renderCommand->add_option ("--sample-rate", render.sampleRate, "in Hz, a whole number (8000 to 384000, 48000 by default)")
        ->check (wholeNumberIn (minSampleRate, maxSampleRate))
        ->type_name ("HZ");
    renderCommand->add_option ("--block-size", render.blockSize, "samples per block the host asks for (1 to 16384, 512 by default)")
        ->check (wholeNumberIn (1, maxBlockSize))
        ->type_name ("SAMPLES");
    renderCommand->add_option ("--tail", render.tail, "played after the clip's last pass or the list's end, so that held note-offs "
                                                      "come out (0 to 60, 0.25 by default)")
        ->check (decimalIn (0.0, maxTailSeconds))
        ->type_name ("SECONDS");
    // An option stored in a vector would otherwise go on taking the arguments after it, and "--set
    // Bypass=On plugin.vst3" would swallow the bundle. With extra arguments off, each --set takes
    // one text, and repeating it adds to the list.
    renderCommand->add_option ("--set", render.settings, "set a parameter (by name, 'Bypass' too) to VALUE, in the parameter's own "
                                                         "words as info shows them ('On', 'Off', '50 ms'; on/off/true/false for a "
                                                         "switch) or as a bare number from 0 to 1, the normalised value, from the "
                                                         "block that holds SAMPLE on (from the start without it); may be given more "
                                                         "than once")
        ->allow_extra_args (false)
        ->type_name ("NAME=VALUE[@SAMPLE]");
    renderCommand->add_option ("--stop-at", render.stopAt, "stop the transport in the block that holds SAMPLE, as the user presses "
                                                           "stop: the play head reports stopped from that block on (it plays "
                                                           "throughout by default)")
        ->type_name ("SAMPLE")
        ->check (wholeNumberIn (0, (juce::int64) (maxRenderSeconds * maxSampleRate)));
    renderCommand->add_flag ("--bypass", render.bypass, "bypass the plug-in from the start, through the host's bypass parameter");
    renderCommand->add_option ("--load-state", render.loadState, "restore a state saved by --save-state first")->type_name ("FILE");
    renderCommand->add_option ("--save-state", render.saveState, "save the plug-in's state after the render")->type_name ("FILE");
    renderCommand->add_option ("--out-midi", render.outMidi, "write the output as a standard MIDI file")->type_name ("FILE.mid");
    renderCommand->add_option ("--out-events", render.outEvents, "write the output as an event list instead of printing it")->type_name ("FILE.txt");
    renderCommand->add_option ("--in-events", render.inEvents, "write what the host sent the plug-in as an event list")->type_name ("FILE.txt");
    renderCommand->add_option ("--audio-in", render.audioIn, "play a WAV file into the plug-in's audio input (at the render's sample rate; "
                                                             "silence after its end)")
        ->type_name ("FILE.wav");
    renderCommand->add_option ("--audio-out", render.audioOut, "write the plug-in's audio output as a WAV file of 32-bit floats, "
                                                               "the samples as they came out")
        ->type_name ("FILE.wav");
    renderCommand->footer ("Give --clip or --events. A render lasts at most an hour of audio, its tail included.");

    std::string demoBundle, demoFolder;
    auto* demoCommand = app.add_subcommand ("demo", "Renders the demo clip through the plug-in into a folder: MIDI, event lists, "
                                                    "sound and a picture of before and after.");
    demoCommand->add_option ("bundle", demoBundle, bundleHelp)->required()->type_name ("BUNDLE");
    demoCommand->add_option ("folder", demoFolder, "where the demo's files go (made if missing)")->required()->type_name ("FOLDER");

    std::string editorsBundle, editorInstances = "1", editorCycles = "100";
    auto* editorsCommand = app.add_subcommand ("editors", "Opens, resizes and closes the editor many times on several instances "
                                                          "(needs a display).");
    editorsCommand->add_option ("bundle", editorsBundle, bundleHelp)->required()->type_name ("BUNDLE");
    editorsCommand->add_option ("--instances", editorInstances, "instances (1 to 64, 1 by default)")->check (wholeNumberIn (1, 64))->type_name ("N");
    editorsCommand->add_option ("--cycles", editorCycles, "open-close cycles in all (1 to 100000, 100 by default)")->check (wholeNumberIn (1, 100000))->type_name ("N");

    std::string openBundle, openForMs = "1000", openLingerMs = "0";
    auto* openCommand = app.add_subcommand ("open-editor", "Opens the editor in a window for a while, closes it and stays loaded "
                                                           "(needs a display).");
    openCommand->add_option ("bundle", openBundle, bundleHelp)->required()->type_name ("BUNDLE");
    openCommand->add_option ("--for-ms", openForMs, "how long the editor is open (0 to 600000, 1000 by default)")->check (wholeNumberIn (0, 600000))->type_name ("MS");
    openCommand->add_option ("--linger-ms", openLingerMs, "how long the instance stays afterwards (0 to 600000, 0 by default)")->check (wholeNumberIn (0, 600000))->type_name ("MS");

    std::string treeBundle, treeTimeoutMs = "60000";
    auto* treeCommand = app.add_subcommand ("accessibility-tree", "Opens the editor and prints what a screen reader reads of it through "
                                                                  "UI Automation (Windows only; needs a display).");
    treeCommand->add_option ("bundle", treeBundle, bundleHelp)->required()->type_name ("BUNDLE");
    treeCommand->add_option ("--timeout-ms", treeTimeoutMs, "how long the reading may take (1000 to 600000, 60000 by default)")->check (wholeNumberIn (1000, 600000))->type_name ("MS");
    std::vector<std::string> treeKeys;
    // The comma splits one argument into several keys, each checked against the list:
    // "tab,tab,return" gives three entries in that order.
    treeCommand->add_option ("--press", treeKeys, "keys pressed in the editor, one after another, before the reading (tab, space, return, "
                                                  "escape): to open a dialog from the keyboard first")
        ->delimiter (',')
        ->check (CLI::IsMember ({ "tab", "space", "return", "escape" }))
        ->type_name ("KEY[,KEY...]");

    app.set_version_flag ("--version", std::string ("sostra-host ") + SOSTRA_VERSION_TEXT, "print the version and exit");

    // Without a command there is nothing to run: the help goes where errors go.
    if (argc < 2)
    {
        std::cerr << app.help();
        return diagnostics::exitUsage;
    }

    // CLI11 would only say that a command is needed.
    const juce::StringArray commands { "info", "render", "demo", "editors", "open-editor", "accessibility-tree" };

    // A first argument starting with '-' goes on to CLI11, so that --help and --version work. A
    // new command must be added to `commands` and to this message as well as to the parser, or it
    // is refused here as unknown.
    if (const auto first = juce::String (juce::CharPointer_UTF8 (argv[1])); ! first.startsWith ("-") && ! commands.contains (first))
        return refuseUsage ("unknown command '" + first.substring (0, 64)
                            + "'; the commands are info, render, demo, editors, open-editor and accessibility-tree (see sostra-host --help)");

    try
    {
        // CLI11 reports help and version requests as exceptions too, and their types derive from
        // ParseError. They must be caught before it, or asking for help would end as a usage
        // error.
        app.parse (argc, argv);
    }
    catch (const CLI::CallForHelp& help)
    {
        return app.exit (help);
    }
    catch (const CLI::CallForVersion& version)
    {
        return app.exit (version);
    }
    catch (const CLI::ParseError& error)
    {
        // get_subcommands lists the commands met before the error, so a bad option after "render"
        // points to "sostra-host render --help", while an error before any command points to the
        // general help.
        const auto* command = app.get_subcommands().empty() ? nullptr : app.get_subcommands().front();
        return refuseUsage (juce::String (error.what()) + " (see sostra-host " + (command != nullptr ? command->get_name() + " " : std::string())
                            + "--help)");
    }

    // Starts JUCE's message handling, which hosting and editors need. It comes after parsing, so
    // help and usage errors finish without it, and it outlives the plug-ins because those are
    // local to the run functions called below.
    juce::ScopedJuceInitialiser_GUI juce;

    if (infoCommand->parsed())
        return runInfo (info);

    if (renderCommand->parsed())
    {
        if (render.clip.empty() && render.events.empty())
            return refuseUsage ("render needs --clip or --events (see sostra-host render --help)");

        return runRender (render);
    }

    if (demoCommand->parsed())
        return runDemo (fileNamed (demoBundle), fileNamed (demoFolder));

    if (editorsCommand->parsed())
        return runEditorCycles (fileNamed (editorsBundle), juce::String (editorInstances).getIntValue(),
                                juce::String (editorCycles).getIntValue());

    if (treeCommand->parsed())
        return runAccessibilityTree (fileNamed (treeBundle), juce::String (treeTimeoutMs).getIntValue(), treeKeys);

    // open-editor is the one command left, since parsing made sure that one was given. A new
    // command needs its own branch above this line, or it would end up here with an empty bundle
    // name.
    return runOpenEditor (fileNamed (openBundle), juce::String (openForMs).getIntValue(), juce::String (openLingerMs).getIntValue());
}
