#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace malvex
{
/**
    How the kit's dialogs present themselves to screen readers: as a dialog window, titled and
    described by the component's own title and description (its heading and the text it draws,
    which no child carries), with the focus action a reader uses to move into it.
*/
inline std::unique_ptr<juce::AccessibilityHandler> createDialogAccessibilityHandler (juce::Component& dialog)
{
    return std::make_unique<juce::AccessibilityHandler> (
        dialog,
        juce::AccessibilityRole::dialogWindow,
        juce::AccessibilityActions().addAction (juce::AccessibilityActionType::focus, [&dialog] {
            if (auto traverser = dialog.createKeyboardFocusTraverser())
                if (auto* first = traverser->getDefaultComponent (&dialog))
                    first->grabKeyboardFocus();
        }));
}

/** Space presses the focused button inside `container` as Return does (JUCE's buttons take
    Return only): the key a keyboard user expects to tick a box or press a button with. Returns
    true when it pressed one.
*/
inline bool pressFocusedButtonOnSpace (juce::Component& container, const juce::KeyPress& key)
{
    if (key.getKeyCode() != juce::KeyPress::spaceKey || key.getModifiers().isAnyModifierKeyDown())
        return false;

    auto* button = dynamic_cast<juce::Button*> (juce::Component::getCurrentlyFocusedComponent());

    if (button == nullptr || ! container.isParentOf (button) || ! button->isEnabled())
        return false;

    button->triggerClick();
    return true;
}
} // namespace malvex
