#include "FocusRing.h"

namespace malvex
{
namespace
{
    bool keyboardInUse = false;
    int watchedWindows = 0;
} // namespace

FocusRing::FocusRing (juce::Component& windowToWatch)
    : window (windowToWatch)
{
    ++watchedWindows;
    window.addKeyListener (this);
    window.addMouseListener (this, true);
    juce::Desktop::getInstance().addFocusChangeListener (this);
    listenAt (juce::Component::getCurrentlyFocusedComponent());
}

FocusRing::~FocusRing()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);

    if (listenedTo != nullptr)
        listenedTo->removeKeyListener (this);

    window.removeMouseListener (this);
    window.removeKeyListener (this);

    // What the user last did in a window that has gone says nothing about the next one.
    if (--watchedWindows == 0)
        keyboardInUse = false;
}

bool FocusRing::isShownOn (const juce::Component& control)
{
    return keyboardInUse && control.hasKeyboardFocus (false);
}

bool FocusRing::keyPressed (const juce::KeyPress&, juce::Component*)
{
    setKeyboardInUse (true);
    return false;
}

void FocusRing::mouseDown (const juce::MouseEvent&)
{
    setKeyboardInUse (false);
}

void FocusRing::globalFocusChanged (juce::Component* focusedComponent)
{
    listenAt (focusedComponent);
}

void FocusRing::listenAt (juce::Component* focusedComponent)
{
    // The window's own listener stays where it is, for keys that reach it with nothing focused.
    auto* wanted = focusedComponent != nullptr && window.isParentOf (focusedComponent) ? focusedComponent : nullptr;

    if (listenedTo.getComponent() == wanted)
        return;

    if (listenedTo != nullptr)
        listenedTo->removeKeyListener (this);

    listenedTo = wanted;

    if (wanted != nullptr)
        wanted->addKeyListener (this);
}

void FocusRing::setKeyboardInUse (bool inUse)
{
    if (keyboardInUse == inUse)
        return;

    keyboardInUse = inUse;

    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
        focused->repaint();
}
} // namespace malvex
