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
} // namespace malvex
