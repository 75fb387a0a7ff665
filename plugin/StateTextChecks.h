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

    /** True when no element of the text lies more than `maxDepth` levels deep (the root is
        level 1). Only element tags count: a '<' or '>' inside a quoted attribute value is text.
        Markup a saved state never holds (comments, CDATA, DTDs, processing instructions) is
        refused elsewhere; here it makes the text count as too deep rather than be guessed at.
    */
    static bool isNestedWithin (const juce::String& text, int maxDepth = maxElementDepth);
};
