#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/**
    Every check a stored state passes before it becomes the processor's state, and the one repair
    made to it.

    A host hands the plug-in whatever a project file holds, and a damaged or hostile file can do
    harm in JUCE's reader and in the tree built from it: the reader and everything that walks
    the tree recurse once per level of nesting, so a blob nested a few hundred thousand levels
    deep overflows the host's stack on project load (a Windows host's 1 MB main-thread stack at
    far fewer levels); the reader steps past its text on some inputs and takes exponential time
    on others. So a state is read only when it has the shape of one the plug-in writes, and each
    check here runs in one pass, without recursion over the text.
*/
struct StateTextChecks
{
    /** The largest state blob a restore reads; a larger one is refused unread. The plug-in
        writes about 110 bytes, and each parameter a later release might add about 40 more, so
        this leaves room for some 1,600 parameters while keeping the restore of the worst text
        that fits, on the host's message thread, to a few milliseconds.
    */
    static constexpr int maxStateBytes = 64 * 1024;

    /** The most attributes a restored state may give one element; the plug-in writes two. JUCE's
        save looks up every attribute among those already written, so a state restored with
        thousands on one element would take a fifth of a second to save, on every save.
    */
    static constexpr int maxAttributesPerElement = 256;

    /** Deeper than any state the plug-in has written (the root and its parameters: two levels),
        with room for a later release's additions, and far shallower than any stack.
    */
    static constexpr int maxElementDepth = 16;

    /** The tree a state blob holds (laid out as juce::AudioProcessor::copyXmlToBinary writes
        it), when the blob passes every check below; an invalid tree when it does not, and then
        nothing else of the blob was read.
    */
    static juce::ValueTree readState (const void* data, int sizeInBytes);

    /** True when every '&' in `text` begins a reference JUCE's XML writer could have written: one
        of the five predefined entities, or a decimal or hexadecimal character reference, each
        ended by ';'.
    */
    static bool hasWellFormedReferences (const juce::String& text);

    /** True when the text holds no markup that a saved state never has: processing instructions
        other than a leading XML declaration, comments, CDATA sections and DTDs.
    */
    static bool holdsOnlyStateMarkup (const juce::String& text);

    /** True when the text has the shape of a saved state (element tags, their attributes with
        quoted values, white space between) and no element lies more than `maxDepth` levels deep
        (the root is level 1). Anything else (text content, comments, a tag JUCE's forgiving
        reader would end early) counts as too deep rather than be guessed at.
    */
    static bool isNestedWithin (const juce::String& text, int maxDepth = maxElementDepth);

    /** True when no node of the tree names a property twice, nor has more than `maxProperties`. */
    static bool hasFewDistinctPropertyNames (const juce::ValueTree& tree, int maxProperties = maxAttributesPerElement);

    /** Gives every parameter of `parameters` whose value in `tree` is not a finite number its
        default instead.
    */
    static void replaceNonFiniteValues (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters);
};
