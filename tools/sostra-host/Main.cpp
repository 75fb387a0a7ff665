// sostra-host: loads a VST3 bundle through JUCE's VST3 hosting, as a DAW would, and plays MIDI
// through it. Used by the tests and by the demo.

#include "Demo.h"
#include "EditorCycles.h"
#include "HostedPlugin.h"
#include "LoopRenderer.h"

#include <iostream>
#include <vector>

namespace
{
const char* const usage =
    "usage:\n"
    "  sostra-host info <bundle.vst3> [--load-state FILE] [--instances N] [--linger-ms N]\n"
    "  sostra-host render <bundle.vst3> (--clip CLIP.mid [--loops N] | --events EVENTS.txt --length SAMPLES)\n"
    "                     [--sample-rate HZ] [--block-size N] [--tail SECONDS] [--bypass]\n"
    "                     [--set NAME=VALUE[@SAMPLE]]... [--load-state FILE] [--save-state FILE]\n"
    "                     [--out-midi FILE.mid] [--out-events FILE.txt] [--in-events FILE.txt]\n"
    "  sostra-host demo <bundle.vst3> <output-folder>\n"
    "  sostra-host editors <bundle.vst3> [--instances N] [--cycles N]   (needs a display)\n"
    "  sostra-host open-editor <bundle.vst3> [--for-ms N] [--linger-ms N]   (needs a display)\n"
    "\n"
    "render plays a clip looped N times as a looping DAW sends it (or an event list as it stands,\n"
    "one '<sample> <hex bytes>' per line) and prints the plug-in's output events unless --out-events\n"
    "names a file. --in-events writes the input the host sent. --set gives a parameter (by name,\n"
    "'Bypass' included) a value from the block that holds SAMPLE on (from the start without it).\n";

int fail (const juce::String& message)
{
    std::cerr << "sostra-host: error: " << message << std::endl;
    return 1;
}

/** Options as given: "--name value" pairs and bare flags, after the positional arguments. */
struct Options
{
    juce::StringArray positional;
    juce::StringPairArray values;
    juce::StringArray settings; // every --set
    juce::StringArray flags;
    juce::String error;

    static Options parse (const juce::StringArray& args, const juce::StringArray& knownFlags)
    {
        Options o;

        for (int i = 0; i < args.size(); ++i)
        {
            const auto& arg = args[i];

            if (! arg.startsWith ("--"))
            {
                o.positional.add (arg);
            }
            else if (knownFlags.contains (arg))
            {
                o.flags.add (arg);
            }
            else if (i + 1 >= args.size())
            {
                o.error = "option " + arg + " needs a value";
            }
            else if (arg == "--set")
            {
                o.settings.add (args[++i]);
            }
            else
            {
                o.values.set (arg, args[++i]);
            }
        }

        return o;
    }

    juce::File file (const juce::String& name) const
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (values[name]);
    }
};

bool isHiddenControllerParameter (juce::AudioProcessorParameter& p)
{
    return p.getName (64).startsWith ("MIDI CC ");
}

int runInfo (const Options& options)
{
    if (options.positional.size() != 1)
        return fail ("info needs exactly one bundle");

    auto plugin = HostedPlugin::load (options.file ("").getChildFile (options.positional[0]), 48000.0, 512);

    if (plugin.instance == nullptr)
        return fail (plugin.error);

    if (options.values.containsKey ("--load-state") && ! plugin.loadStateFrom (options.file ("--load-state")))
        return fail (plugin.error);

    // Further instances of the same bundle, alive together as in a project that uses several.
    std::vector<HostedPlugin> others;

    for (int i = 1; i < options.values.getValue ("--instances", "1").getIntValue(); ++i)
    {
        others.push_back (HostedPlugin::load (options.file ("").getChildFile (options.positional[0]), 48000.0, 512));

        if (others.back().instance == nullptr)
            return fail (others.back().error);
    }

    // Put to use as a DAW puts a plug-in on a track: prepared to play (which is also when a plug-in
    // may start its background work). An LV2 plug-in is prepared as it is instantiated, and JUCE's
    // LV2 hosting would build it afresh to prepare it again.
    if (plugin.description.pluginFormatName != "LV2")
    {
        plugin.instance->prepareToPlay (48000.0, 512);

        for (auto& other : others)
            other.instance->prepareToPlay (48000.0, 512);
    }

    const auto& d = plugin.description;
    auto& p = *plugin.instance;
    std::cout << "name: " << d.name << "\n"
              << "vendor: " << d.manufacturerName << "\n"
              << "version: " << d.version << "\n"
              << "format: " << d.pluginFormatName << "\n"
              << "categories: " << d.category << "\n"
              << "midi-input: " << (p.acceptsMidi() ? "yes" : "no") << "\n"
              << "midi-output: " << (p.producesMidi() ? "yes" : "no") << "\n"
              << "audio-inputs: " << p.getBusCount (true) << " buses, " << p.getTotalNumInputChannels() << " channels\n"
              << "audio-outputs: " << p.getBusCount (false) << " buses, " << p.getTotalNumOutputChannels() << " channels\n"
              << "has-editor: " << (p.hasEditor() ? "yes" : "no") << "\n";

    // JUCE's VST3 hosting lists a plug-in's programs only when it has more than one.
    juce::StringArray programs;

    for (int i = 0; i < p.getNumPrograms(); ++i)
        programs.add ("\"" + p.getProgramName (i) + "\"");

    std::cout << "programs: " << programs.joinIntoString (", ") << "\n";

    int hidden = 0;

    for (auto* parameter : p.getParameters())
    {
        if (isHiddenControllerParameter (*parameter))
        {
            ++hidden;
            continue;
        }

        std::cout << (parameter == p.getBypassParameter() ? "bypass-parameter: " : "parameter: ")
                  << parameter->getName (128) << " = " << parameter->getValue()
                  << " (default " << parameter->getDefaultValue() << ", "
                  << (parameter->isAutomatable() ? "automatable" : "not automatable") << ")\n";
    }

    std::cout << "midi-controller-parameters: " << hidden << std::endl;

    // Kept loaded a while, so that what the instances do in the background can be watched.
    juce::Thread::sleep (options.values.getValue ("--linger-ms", "0").getIntValue());
    return 0;
}

int runRender (const Options& options)
{
    if (options.positional.size() != 1)
        return fail ("render needs exactly one bundle");

    RenderSettings settings;
    settings.sampleRate = options.values.getValue ("--sample-rate", "48000").getDoubleValue();
    settings.blockSize = options.values.getValue ("--block-size", "512").getIntValue();
    settings.loops = options.values.getValue ("--loops", "4").getIntValue();
    settings.tailSeconds = options.values.getValue ("--tail", "0.25").getDoubleValue();

    if (settings.sampleRate <= 0.0 || settings.blockSize <= 0 || settings.loops <= 0 || settings.tailSeconds < 0.0)
        return fail ("--sample-rate, --block-size and --loops must be positive and --tail not negative");

    EventStream input;
    juce::int64 length = 0;
    double tempo = 120.0;

    if (options.values.containsKey ("--clip"))
    {
        juce::String error;
        const auto clip = Clip::readFrom (options.file ("--clip"), error);

        if (error.isNotEmpty())
            return fail (error);

        input = unrollLoop (clip, settings.loops, settings.sampleRate);
        length = renderLength (clip, settings);
        tempo = clip.tempoBpm;
    }
    else if (options.values.containsKey ("--events"))
    {
        const auto file = options.file ("--events");

        if (! file.existsAsFile())
            return fail ("cannot open event list " + file.getFullPathName());

        juce::String error;
        const auto parsed = parseEventList (file.loadFileAsString(), error);

        if (! parsed.has_value())
            return fail (file.getFullPathName() + ", " + error);

        input = *parsed;
        std::stable_sort (input.begin(), input.end(),
                          [] (const TimedEvent& a, const TimedEvent& b) { return a.sample < b.sample; });
        length = options.values.getValue ("--length", "0").getLargeIntValue();

        if (length <= 0)
            return fail ("--events needs --length SAMPLES");
    }
    else
    {
        return fail ("render needs --clip or --events");
    }

    auto plugin = HostedPlugin::load (options.file ("").getChildFile (options.positional[0]),
                                      settings.sampleRate, settings.blockSize);

    if (plugin.instance == nullptr)
        return fail (plugin.error);

    if (options.values.containsKey ("--load-state") && ! plugin.loadStateFrom (options.file ("--load-state")))
        return fail (plugin.error);

    std::vector<ParameterChange> changes;

    if (options.flags.contains ("--bypass"))
    {
        auto* bypass = plugin.instance->getBypassParameter();

        if (bypass == nullptr)
            return fail ("the plug-in has no bypass parameter");

        changes.push_back ({ 0, bypass, 1.0f });
    }

    for (const auto& setting : options.settings)
    {
        auto* parameter = plugin.findParameter (setting.upToFirstOccurrenceOf ("=", false, false));

        if (parameter == nullptr || ! setting.contains ("="))
            return fail ("no parameter to set for '" + setting + "'");

        const auto value = setting.fromFirstOccurrenceOf ("=", false, false);
        changes.push_back ({ value.contains ("@") ? value.fromFirstOccurrenceOf ("@", false, false).getLargeIntValue() : 0,
                             parameter,
                             value.upToFirstOccurrenceOf ("@", false, false).getFloatValue() });
    }

    const auto output = renderThrough (*plugin.instance, input, length, settings, changes);

    if (options.values.containsKey ("--save-state") && ! plugin.saveStateTo (options.file ("--save-state")))
        return fail (plugin.error);

    if (options.values.containsKey ("--in-events")
        && ! options.file ("--in-events").replaceWithText (formatEventList (input)))
        return fail ("cannot write " + options.values["--in-events"]);

    if (options.values.containsKey ("--out-midi")
        && ! writeMidiFile (output, settings.sampleRate, tempo, options.file ("--out-midi")))
        return fail ("cannot write " + options.values["--out-midi"]);

    if (options.values.containsKey ("--out-events"))
    {
        if (! options.file ("--out-events").replaceWithText (formatEventList (output)))
            return fail ("cannot write " + options.values["--out-events"]);
    }
    else
    {
        std::cout << formatEventList (output);
    }

    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    if (args.isEmpty() || args[0] == "--help" || args[0] == "-h")
    {
        std::cout << usage;
        return args.isEmpty() ? 2 : 0;
    }

    const auto command = args[0];
    args.remove (0);
    const auto options = Options::parse (args, { "--bypass" });

    if (options.error.isNotEmpty())
        return fail (options.error);

    if (command == "info")
        return runInfo (options);

    if (command == "render")
        return runRender (options);

    if (command == "demo")
    {
        if (options.positional.size() != 2)
            return fail ("demo needs a bundle and an output folder");

        return runDemo (options.file ("").getChildFile (options.positional[0]),
                        options.file ("").getChildFile (options.positional[1]));
    }

    if (command == "editors")
    {
        if (options.positional.size() != 1)
            return fail ("editors needs exactly one bundle");

        return runEditorCycles (options.file ("").getChildFile (options.positional[0]),
                                options.values.getValue ("--instances", "1").getIntValue(),
                                options.values.getValue ("--cycles", "100").getIntValue());
    }

    if (command == "open-editor")
    {
        if (options.positional.size() != 1)
            return fail ("open-editor needs exactly one bundle");

        return runOpenEditor (options.file ("").getChildFile (options.positional[0]),
                              options.values.getValue ("--for-ms", "1000").getIntValue(),
                              options.values.getValue ("--linger-ms", "0").getIntValue());
    }

    return fail ("unknown command '" + command + "' (try --help)");
}
