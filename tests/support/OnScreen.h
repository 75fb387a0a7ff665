#pragma once

#include "devsupport/MessagePump.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

#include <functional>

/** True when an X display with a window manager is there to open a window on.

    JUCE's windows use atoms that only a window manager creates, and a plug-in process does not
    get JUCE's forgiving X error handler (only applications do): on a bare X server the first
    window is an X error that ends the whole test run. So the X library, loaded the way JUCE
    loads it, is asked whether an EWMH window manager has announced itself on the root window.
    Xlib's header is not included: its macros clash with JUCE's names.
*/
inline bool windowManagerRuns()
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return false;

    auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

    if (x11 == nullptr)
        return false;

    using XID = unsigned long;
    const auto openDisplay = reinterpret_cast<void* (*) (const char*)> (dlsym (x11, "XOpenDisplay"));
    const auto closeDisplay = reinterpret_cast<int (*) (void*)> (dlsym (x11, "XCloseDisplay"));
    const auto internAtom = reinterpret_cast<XID (*) (void*, const char*, int)> (dlsym (x11, "XInternAtom"));
    const auto rootWindow = reinterpret_cast<XID (*) (void*)> (dlsym (x11, "XDefaultRootWindow"));
    const auto getProperty = reinterpret_cast<int (*) (void*, XID, XID, long, long, int, XID, XID*, int*, unsigned long*,
                                                       unsigned long*, unsigned char**)> (dlsym (x11, "XGetWindowProperty"));
    const auto freeData = reinterpret_cast<int (*) (void*)> (dlsym (x11, "XFree"));

    bool found = false;

    if (openDisplay != nullptr && closeDisplay != nullptr && internAtom != nullptr && rootWindow != nullptr
        && getProperty != nullptr && freeData != nullptr)
    {
        if (auto* display = openDisplay (nullptr))
        {
            // Only look the atom up: without a window manager it does not exist.
            if (const auto check = internAtom (display, "_NET_SUPPORTING_WM_CHECK", 1); check != 0)
            {
                XID type = 0;
                int format = 0;
                unsigned long items = 0, remaining = 0;
                unsigned char* data = nullptr;

                if (getProperty (display, rootWindow (display), check, 0, 1, 0, 0, &type, &format, &items, &remaining, &data) == 0)
                {
                    found = items > 0;

                    if (data != nullptr)
                        freeData (data);
                }
            }

            closeDisplay (display);
        }
    }

    dlclose (x11);
    return found;
}

/** Wakes the message loop's X connection by sending `window` an event it ignores.

    JUCE reads X events when the connection has bytes to read. Its own round trips (asking who
    has the focus, syncing after raising a window) can pull a focus event into the X library's
    queue while the loop is not looking, and there it stays until the next event arrives; a
    message from a second connection makes the loop look again and take the queued ones too.
*/
inline void wakeWindowEvents (juce::Component& window)
{
    auto* peer = window.getPeer();

    if (peer == nullptr)
        return;

    struct X11
    {
        using XID = unsigned long;

        X11()
        {
            library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

            if (library == nullptr)
                return;

            openDisplay = reinterpret_cast<void* (*) (const char*)> (dlsym (library, "XOpenDisplay"));
            closeDisplay = reinterpret_cast<int (*) (void*)> (dlsym (library, "XCloseDisplay"));
            internAtom = reinterpret_cast<XID (*) (void*, const char*, int)> (dlsym (library, "XInternAtom"));
            sendEvent = reinterpret_cast<int (*) (void*, XID, int, long, void*)> (dlsym (library, "XSendEvent"));
            flush = reinterpret_cast<int (*) (void*)> (dlsym (library, "XFlush"));

            if (openDisplay != nullptr && closeDisplay != nullptr && internAtom != nullptr && sendEvent != nullptr
                && flush != nullptr)
                display = openDisplay (nullptr);

            if (display != nullptr)
                wake = internAtom (display, "SOSTRA_TEST_WAKE", 0);
        }

        ~X11()
        {
            if (display != nullptr)
                closeDisplay (display);

            if (library != nullptr)
                dlclose (library);
        }

        void* library = nullptr;
        void* display = nullptr;
        XID wake = 0;
        void* (*openDisplay) (const char*) = nullptr;
        int (*closeDisplay) (void*) = nullptr;
        XID (*internAtom)
        (void*, const char*, int) = nullptr;
        int (*sendEvent) (void*, XID, int, long, void*) = nullptr;
        int (*flush) (void*) = nullptr;
    };

    static X11 x11;

    if (x11.display == nullptr)
        return;

    // The X library's client message layout; the event is sent as a whole XEvent (24 longs).
    struct ClientMessage
    {
        int type;
        unsigned long serial;
        int sendEvent;
        void* display;
        X11::XID window;
        X11::XID messageType;
        int format;
        long data[5];
    };

    union
    {
        ClientMessage message;
        long pad[24];
    } event {};

    constexpr int clientMessageType = 33;
    const auto target = (X11::XID) (juce::pointer_sized_uint) peer->getNativeHandle();
    event.message.type = clientMessageType;
    event.message.window = target;
    event.message.messageType = x11.wake;
    event.message.format = 32;

    x11.sendEvent (x11.display, target, 0, 0, &event);
    x11.flush (x11.display);
}

/** Puts `window` on the desktop and asks for the keyboard focus until `focused` holds.

    The window manager maps the window and hands it the focus in its own time, which on a busy
    machine (or under the sanitizers) can take seconds, and a request made while it is still
    mapping the window can be lost; so the request is repeated until the focus arrives or
    `timeoutMs` has passed, and the loop is woken meanwhile in case the focus event was read
    without being seen. Returns `focused()`.
*/
inline bool bringWindowToFront (juce::Component& window, const std::function<bool()>& focused, int timeoutMs = 20000)
{
    if (! window.isOnDesktop())
        window.addToDesktop (0);

    window.setVisible (true);

    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (int attempt = 0; ! focused() && juce::Time::getMillisecondCounterHiRes() < end; ++attempt)
    {
        if (attempt % 5 == 0)
            window.toFront (true);

        pumpMessagesUntil (focused, 50);
        wakeWindowEvents (window);
        pumpMessagesUntil (focused, 50);
    }

    return focused();
}
