#include "JsonText.h"

namespace malvex
{
juce::var JsonText::parse (const juce::String& text)
{
    if (! isNestingWithin (text, maxDepth))
        return {};

    return juce::JSON::parse (text);
}

bool JsonText::isNestingWithin (const juce::String& text, int limit)
{
    // JUCE's parser also accepts single-quoted strings, so both quote characters open a string
    // here; otherwise a stray apostrophe could hide a deep run of brackets from this count while
    // the parser still recurses into it. Inside a string a backslash escapes the next character,
    // whatever it is, exactly as the parser reads it.
    int depth = 0;
    juce::juce_wchar openQuote = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (openQuote != 0)
        {
            if (c == '\\')
            {
                if (p.isEmpty())
                    break;

                ++p;
            }
            else if (c == openQuote)
            {
                openQuote = 0;
            }

            continue;
        }

        if (c == '"' || c == '\'')
        {
            openQuote = c;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            // A stray closing bracket makes the text invalid anyway; never let it buy extra depth.
            depth = juce::jmax (0, depth - 1);
        }
    }

    return true;
}

juce::String JsonText::fromUtf8 (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return {};

    juce::MemoryBlock terminated (numBytes + 1, true);
    terminated.copyFrom (data, 0, numBytes);

    // A zero byte ends any sequence the last bytes begin, so the decoder stops inside the copy.
    return juce::String (juce::CharPointer_UTF8 (static_cast<const char*> (terminated.getData())));
}
} // namespace malvex
