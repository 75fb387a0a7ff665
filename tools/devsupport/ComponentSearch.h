#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Finding a component the way a user does: by its kind and what it shows.

/** The first descendant of `root` (depth first) of that type that `matches` accepts, or null. */
template <typename Type>
Type* findIn (juce::Component& root, const std::function<bool (Type&)>& matches)
{
    for (auto* child : root.getChildren())
    {
        if (auto* typed = dynamic_cast<Type*> (child))
            if (matches (*typed))
                return typed;

        if (auto* found = findIn<Type> (*child, matches))
            return found;
    }

    return nullptr;
}

/** The first descendant of `root` of that type, or null. */
template <typename Type>
Type* findIn (juce::Component& root)
{
    return findIn<Type> (root, [] (Type&) { return true; });
}
