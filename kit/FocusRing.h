#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace malvex
{
/**
    Shows where the keyboard is, only to whoever is using it: the control that has the keyboard
    focus draws a ring while the user works from the keyboard, and none once the mouse is used.

    One of these watches a window and everything in it. A key pressed there (Tab, Shift+Tab, or a
    key that opens or closes a dialog and so moves the focus) turns the rings on; a mouse button
    pressed there turns them off, whether or not the click moves the focus. The state is the
    process's: there is one keyboard focus and one user, however many windows are open, and with
    no window watched nothing shows a ring.

    Controls ask isShownOn() as they paint; the watcher repaints the focused control whenever the
    answer changes for it. Message thread only.
*/
class FocusRing final : private juce::KeyListener,
                        private juce::MouseListener,
                        private juce::FocusChangeListener
{
public:
    /** Watches `window` and its children, from now until this is destroyed. */
    explicit FocusRing (juce::Component& window);
    ~FocusRing() override;

    /** True when `control` itself has the keyboard focus and the keyboard is in use, so that
        the control shows its ring (a container whose child has the focus shows none).
    */
    static bool isShownOn (const juce::Component& control);

private:
    bool keyPressed (const juce::KeyPress&, juce::Component* originatingComponent) override;
    void mouseDown (const juce::MouseEvent&) override;
    void globalFocusChanged (juce::Component* focusedComponent) override;

    /** Keys start at the focused control, which may use them up (a button takes Return): the
        watcher listens there, and at the window for when nothing in it has the focus.
    */
    void listenAt (juce::Component* focusedComponent);

    static void setKeyboardInUse (bool inUse);

    juce::Component& window;
    juce::Component::SafePointer<juce::Component> listenedTo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FocusRing)
};
} // namespace malvex
