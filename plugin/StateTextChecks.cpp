#include "StateTextChecks.h"

bool StateTextChecks::isNestedWithin (const juce::String& text, int maxDepth)
{
    auto p = text.getCharPointer();
    int depth = 0;

    // A leading XML declaration is the one "<?" a saved state has.
    if (text.trimStart().startsWith ("<?xml"))
    {
        const auto end = text.indexOf ("?>");

        if (end < 0)
            return false;

        p += end + 2;
    }

    while (! p.isEmpty())
    {
        if (*p++ != '<')
            continue;

        const auto first = *p;

        if (first == '?' || first == '!')
            return false;

        const auto closing = first == '/';
        juce::juce_wchar quote = 0;
        juce::juce_wchar previous = 0;

        // To the tag's end, stepping over quoted attribute values whole.
        for (;; ++p)
        {
            if (p.isEmpty())
                return depth <= maxDepth;

            const auto c = *p;

            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '>')
            {
                break;
            }

            previous = c;
        }

        ++p;

        if (closing)
            depth = juce::jmax (0, depth - 1);
        else if (previous != '/' && ++depth > maxDepth)
            return false;
    }

    return true;
}
