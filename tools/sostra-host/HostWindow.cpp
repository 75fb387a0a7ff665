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
