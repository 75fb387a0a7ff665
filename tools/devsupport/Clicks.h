#pragma once

#include "devsupport/ComponentSearch.h"
#include "devsupport/MessagePump.h"

#include <functional>

// Clicking as a user does, and letting the click take effect before the test looks again.

/** Clicks the button as the mouse would and delivers the click and what it sets off at once. */
inline void click (juce::Button& button)
{
    button.triggerClick();
    pumpMessages (30);
}

/** Clicks the first button inside `root` that `which` accepts; false when there is none. */
inline bool click (juce::Component& root, const std::function<bool (juce::Button&)>& which)
{
    auto* button = findIn<juce::Button> (root, which);

    if (button != nullptr)
        click (*button);

    return button != nullptr;
}

/** Clicks the button, then waits until it no longer looks pressed: JUCE lets go of a clicked
    button only once it has been painted pressed, so a snapshot taken straight after a click would
    show it pressed.
*/
inline void clickAndRelease (juce::Button& button)
{
    click (button);
    button.createComponentSnapshot (button.getLocalBounds());
    pumpMessagesUntil ([&] { return button.getState() == juce::Button::buttonNormal; }, 1000);
}
