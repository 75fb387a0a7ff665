#include "HostWindow.h"

#if JUCE_LINUX
#include <dlfcn.h>
#endif

HostWindow::HostWindow()
{
    setOpaque (true);
    setBounds (20, 20, 960, 700);
    addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    setVisible (true);
}

void HostWindow::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

#if JUCE_LINUX
void ignoreXErrors()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD))
        if (auto set = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
            set ([] (void*, void*) { return 0; });
}
#else
void ignoreXErrors()
{}
#endif

OpenEditor OpenEditor::open (const juce::File& bundle)
{
    OpenEditor opened;

    if (! juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        opened.error = "editors need a display (run under Xvfb)";
        return opened;
    }

    ignoreXErrors(); // JUCE has opened the display by now
    opened.plugin = HostedPlugin::load (bundle, 48000.0, 512);

    if (opened.plugin.instance == nullptr)
    {
        opened.error = opened.plugin.error;
        return opened;
    }

    opened.window = std::make_unique<HostWindow>();
    opened.editor.reset (opened.plugin.instance->createEditorIfNeeded());

    if (opened.editor == nullptr)
    {
        opened.error = "the plug-in created no editor";
        return opened;
    }

    opened.window->addAndMakeVisible (*opened.editor);
    return opened;
}

void OpenEditor::close()
{
    editor.reset();
    window.reset();
}
