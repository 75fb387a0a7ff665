#include "EditorCycles.h"

#include "Diagnostics.h"
#include "HostWindow.h"
#include "HostedPlugin.h"
#include "devsupport/MessagePump.h"

#include <juce_gui_basics/juce_gui_basics.h>

using diagnostics::fail;

int runEditorCycles (const juce::File& bundle, int instances, int cycles)
{
    if (! juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return fail ("editors need a display (run under Xvfb)");

    ignoreXErrors(); // JUCE has opened the display by now

    std::vector<HostedPlugin> plugins;

    for (int i = 0; i < instances; ++i)
    {
        plugins.push_back (HostedPlugin::load (bundle, 48000.0, 512));

        if (plugins.back().instance == nullptr)
            return fail (plugins.back().error);
    }

    HostWindow window;
    int opened = 0;
    int narrowest = std::numeric_limits<int>::max(), widest = 0;

    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        for (auto& plugin : plugins)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.instance->createEditorIfNeeded());

            if (editor == nullptr)
                return fail ("the plug-in created no editor");

            window.addAndMakeVisible (*editor);
            ++opened;

            if (cycle == 0)
            {
                // Across the whole range and beyond it: the editor keeps its own limits.
                for (const auto width : { 230, 345, 460, 690, 920, 100, 2000, 460 })
                {
                    editor->setSize (width, width * 330 / 460);
                    pumpMessages (5);
                    narrowest = std::min (narrowest, editor->getWidth());
                    widest = std::max (widest, editor->getWidth());
                }
            }

            pumpMessages (1);
            window.removeChildComponent (editor.get());
        }
    }

    // Close the "project" while every editor is open.
    std::vector<std::unique_ptr<juce::AudioProcessorEditor>> open;

    for (auto& plugin : plugins)
    {
        open.emplace_back (plugin.instance->createEditorIfNeeded());
        window.addAndMakeVisible (*open.back());
    }

    pumpMessages (20);

    for (size_t i = 0; i < plugins.size(); ++i)
    {
        open[i].reset();
        plugins[i].instance.reset();
    }

    std::cout << "editors: opened and closed " << opened << " times on " << instances << " instances, widths "
              << narrowest << ".." << widest << ", then destroyed " << instances
              << " instances with their editors open" << std::endl;
    return 0;
}

int runOpenEditor (const juce::File& bundle, int openMs, int lingerMs)
{
    auto opened = OpenEditor::open (bundle);

    if (opened.editor == nullptr)
        return fail (opened.error);

    // With 0 the editor closes before the message loop runs at all, so nothing it scheduled for
    // later can have run while it was open, however slow the machine.
    if (openMs > 0)
        pumpMessages (openMs);

    // What a host's window thread waits for while the plug-in's editor closes; the host's own
    // window goes afterwards.
    const auto closing = juce::Time::getMillisecondCounterHiRes();
    opened.editor.reset();
    const auto closeMs = juce::Time::getMillisecondCounterHiRes() - closing;
    opened.close();
    pumpMessages (lingerMs);
    opened.plugin.instance.reset();
    std::cout << "editor: open for " << openMs << " ms, closed in " << juce::roundToInt (closeMs) << " ms, instance kept "
              << lingerMs << " ms longer" << std::endl;
    return 0;
}
