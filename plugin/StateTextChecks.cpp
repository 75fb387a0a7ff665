#include "StateTextChecks.h"

namespace
{
// The names the plug-in writes, and a subset of what JUCE's reader takes for a name: a name that
// ends in anything but a space, '=', '/' or '>' is refused below, so both read the same token.
bool isNameStart (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool isNameChar (juce::juce_wchar c)
{
    return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

void skipName (juce::CharPointer_UTF8& p)
{
    while (isNameChar (*p))
        ++p;
}

void skipWhitespace (juce::CharPointer_UTF8& p)
{
    while (! p.isEmpty() && juce::CharacterFunctions::isWhitespace (*p))
        ++p;
}
} // namespace

bool StateTextChecks::isNestedWithin (const juce::String& text, int maxDepth)
{
    auto p = text.getCharPointer();

    // A leading XML declaration is the one "<?" a saved state has.
    if (text.trimStart().startsWith ("<?xml"))
    {
        const auto end = text.indexOf ("?>");

        if (end < 0)
            return false;

        p += end + 2;
    }

    // JUCE's reader forgives much (a stray character ends a tag early, and what follows is read
    // as text, where a quote is no quote), so a lenient count here could disagree with it about
    // where tags begin. Only the shape the plug-in writes is read: tags, their attributes with
    // quoted values free of '<' and '>' (the writer escapes them), and white space between.
    int depth = 0;

    for (;;)
    {
        skipWhitespace (p);

        if (p.isEmpty())
            return depth == 0;

        if (*p++ != '<')
            return false;

        if (*p == '/')
        {
            ++p;

            if (! isNameStart (*p))
                return false;

            skipName (p);
            skipWhitespace (p);

            if (*p++ != '>' || --depth < 0)
                return false;

            // JUCE's reader stops at the end of the root and never reads what follows it.
            if (depth == 0)
                return true;

            continue;
        }

        if (! isNameStart (*p))
            return false;

        skipName (p);

        // An attribute starts after a space or right after the value before it, as JUCE reads.
        for (auto afterValue = false;; afterValue = true)
        {
            const auto spaced = juce::CharacterFunctions::isWhitespace (*p);
            skipWhitespace (p);

            if (*p == '/' && p[1] == '>')
            {
                p += 2;

                if (depth == 0)
                    return true;

                break;
            }

            if (*p == '>')
            {
                ++p;

                if (++depth > maxDepth)
                    return false;

                break;
            }

            if (! isNameStart (*p) || ! (spaced || afterValue))
                return false;

            skipName (p);
            skipWhitespace (p);

            if (*p++ != '=')
                return false;

            skipWhitespace (p);
            const auto quote = *p++;

            if (quote != '"' && quote != '\'')
                return false;

            while (*p != quote)
            {
                if (p.isEmpty() || *p == '<' || *p == '>')
                    return false;

                ++p;
            }

            ++p;
        }
    }
}
