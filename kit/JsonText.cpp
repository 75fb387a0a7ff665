#include "JsonText.h"

#include <vector>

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

    // JUCE takes UTF-8 on trust: it sizes a string from the characters it decodes but copies the
    // bytes as they are, and it steps over as many bytes as a lead byte announces, zero bytes
    // included. Malformed bytes would then overrun the copy, and any later reader of the string
    // would run past its end. So the bytes are decoded here, strictly, and every sequence that is
    // not well-formed UTF-8 reads as one U+FFFD; a zero byte ends the text, as it would in JUCE.
    const auto* bytes = static_cast<const uint8_t*> (data);
    std::vector<juce::juce_wchar> characters;
    characters.reserve (numBytes + 1);

    for (size_t i = 0; i < numBytes;)
    {
        const auto lead = bytes[i];

        if (lead == 0)
            break;

        if (lead < 0x80)
        {
            characters.push_back ((juce::juce_wchar) lead);
            ++i;
            continue;
        }

        // The well-formed ranges of the Unicode standard: no overlong forms, no surrogates,
        // nothing above U+10FFFF.
        const auto length = lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3
                                                           : lead >= 0xf0 && lead <= 0xf4   ? 4
                                                                                            : 0;
        const uint8_t secondLow = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90
                                                                     : 0x80;
        const uint8_t secondHigh = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f
                                                                      : 0xbf;

        auto value = (juce::juce_wchar) (lead & (0x7f >> length));
        size_t taken = 1;

        while (length > 0 && taken < (size_t) length && i + taken < numBytes)
        {
            const auto next = bytes[i + taken];
            const auto low = taken == 1 ? secondLow : (uint8_t) 0x80;
            const auto high = taken == 1 ? secondHigh : (uint8_t) 0xbf;

            if (next < low || next > high)
                break;

            value = (value << 6) | (juce::juce_wchar) (next & 0x3f);
            ++taken;
        }

        characters.push_back (length > 0 && taken == (size_t) length ? value : (juce::juce_wchar) 0xfffd);
        i += taken;
    }

    characters.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (characters.data()));
}
} // namespace malvex
