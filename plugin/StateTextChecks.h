#pragma once

#include <juce_core/juce_core.h>

/**
    Checks on a stored state's XML text made before anything parses it.

    A host hands the plug-in whatever a project file holds, and JUCE's XML reader, the tree
    built from it and the code that walks that tree all recurse once per level of nesting: a
    blob nested a few hundred thousand levels deep overflows the host's stack on project load
    (a Windows host's 1 MB main-thread stack at far fewer levels). So the depth is measured
    first, in one pass over the text and without recursion.
*/
struct StateTextChecks
{
    /** Deeper than any state the plug-in has written (the root and its parameters: two levels),
        with room for a later release's additions, and far shallower than any stack.
    */
    static constexpr int maxElementDepth = 16;

    /** True when the text has the shape of a saved state (element tags, their attributes with
        quoted values, white space between) and no element lies more than `maxDepth` levels deep
        (the root is level 1). Anything else (text content, comments, a tag JUCE's forgiving
        reader would end early) counts as too deep rather than be guessed at.
    */
    static bool isNestedWithin (const juce::String& text, int maxDepth = maxElementDepth);
};
