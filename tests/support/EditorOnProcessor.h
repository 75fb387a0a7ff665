#pragma once

#include "TavreloEditor.h"
#include "devsupport/ComponentSearch.h"
#include "support/RecordingAnnouncer.h"
#include "support/RecordingBrowser.h"

#include <functional>
#include <memory>

/** An editor on a processor of its own. The processor is prepared to play before the editor is
    made, as a host puts a plug-in to use (which starts the instance's update check), and the
    editor is deleted the way JUCE's wrapper deletes it.

    Controls are found the way a user finds them: by their text, name or kind.
*/
struct EditorOnProcessor
{
    EditorOnProcessor();
    ~EditorOnProcessor();

    /** The component that holds every control and is scaled to the window. */
    juce::Component& content() const;

    /** The first control directly in the content of that type that `matches` accepts, or null. */
    template <typename Type>
    Type* find (const std::function<bool (Type&)>& matches) const
    {
        for (auto* child : content().getChildren())
            if (auto* typed = dynamic_cast<Type*> (child))
                if (matches (*typed))
                    return typed;

        return nullptr;
    }

    /** The label that shows `text` (there must be one). */
    juce::Label& label (const juce::String& text) const;

    /** The button that shows or is named `textOrName` (there must be one). */
    juce::Button& button (const juce::String& textOrName) const;

    /** The update notice, shown or not. */
    juce::HyperlinkButton& updateLink() const;

    /** One of the editor's dialogs, which it holds from the start, shown or not. */
    template <typename Dialog>
    Dialog& dialog() const
    {
        auto* d = findIn<Dialog> (*editor);
        jassert (d != nullptr);
        return *d;
    }

    /** The whole editor as it appears on screen, at scale 1. */
    juce::Image snapshot() const;

    RecordingBrowser browser;     ///< where the editor's links open
    RecordingAnnouncer announcer; ///< what the editor says to screen readers
    TavreloProcessor processor { browser, announcer };
    std::unique_ptr<TavreloEditor> editor;

    JUCE_DECLARE_NON_COPYABLE (EditorOnProcessor)
};
