/*
 * Sets up a processor and its editor for a test, and looks controls up among the direct children
 * of the editor's first child. That child must exist before any lookup.
 */
#include "EditorOnProcessor.h"

EditorOnProcessor::EditorOnProcessor()
{
    processor.prepareToPlay (48000.0, 512);
    editor.reset (dynamic_cast<TavreloEditor*> (processor.createEditor()));
}

EditorOnProcessor::~EditorOnProcessor()
{
    // The processor must drop its pointer to the editor first, because JUCE's editor destructor
    // asserts that it is no longer the active one.
    processor.editorBeingDeleted (editor.get());
    editor.reset();
}

juce::Component& EditorOnProcessor::content() const
{
    return *editor->getChildComponent (0);
}

juce::Label& EditorOnProcessor::label (const juce::String& text) const
{
    auto* l = find<juce::Label> ([&] (juce::Label& c) { return c.getText() == text; });
    jassert (l != nullptr);
    return *l;
}

juce::Button& EditorOnProcessor::button (const juce::String& textOrName) const
{
    // Text and name count equally, so the earliest child matching either wins.
    auto* b = find<juce::Button> ([&] (juce::Button& c) { return c.getButtonText() == textOrName || c.getName() == textOrName; });
    jassert (b != nullptr);
    return *b;
}

juce::HyperlinkButton& EditorOnProcessor::updateLink() const
{
    return *find<juce::HyperlinkButton> ([] (juce::HyperlinkButton&) { return true; });
}

juce::Image EditorOnProcessor::snapshot() const
{
    return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
}
