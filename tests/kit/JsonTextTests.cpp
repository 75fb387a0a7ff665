// Bytes from outside (a settings file, a server's answer) become text only through
// JsonText::fromUtf8, whatever they hold.

#include "kit/JsonText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using malvex::JsonText;

namespace
{
/** fromUtf8 of the bytes in a heap block of exactly their size, so that AddressSanitizer
    catches any read beyond them.
*/
juce::String decodeExactly (const std::string& bytes)
{
    std::unique_ptr<char[]> exact (new char[bytes.size()]);
    std::copy (bytes.begin(), bytes.end(), exact.get());
    return JsonText::fromUtf8 (exact.get(), bytes.size());
}

juce::String fromCodePoints (std::initializer_list<juce::juce_wchar> codePoints)
{
    std::vector<juce::juce_wchar> text (codePoints);
    text.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (text.data()));
}
} // namespace

TEST (JsonText, DecodesWellFormedUtf8AndReplacesEachMalformedSequence)
{
    constexpr juce::juce_wchar bad = 0xfffd;

    const struct
    {
        const char* name;
        std::string bytes;
        juce::String expected;
    } cases[] {
        { "ascii", "{\"a\":1}", "{\"a\":1}" },
        { "two to four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb9", fromCodePoints ({ 0xe9, 0x20ac, 0x1f3b9 }) },
        { "cut short at the end", "a\xe2\x82", fromCodePoints ({ 'a', bad }) },
        { "lone lead at the end", "a\xf0", fromCodePoints ({ 'a', bad }) },
        { "bytes that never lead", "\xff\xfe\x80z", fromCodePoints ({ bad, bad, bad, 'z' }) },
        { "lead before ascii", "\xe2z\xc3", fromCodePoints ({ bad, 'z', bad }) },
        { "overlong", "\xc0\xaf\xe0\x80\xaf", fromCodePoints ({ bad, bad, bad, bad, bad }) },
        { "surrogate", "\xed\xa0\x80", fromCodePoints ({ bad, bad, bad }) },
        { "above U+10FFFF", "\xf4\x90\x80\x80", fromCodePoints ({ bad, bad, bad, bad }) },
        { "zero byte ends it", std::string ("ab\0\xff", 4), "ab" },
        // What the fuzzer sent: before, the string's copy overran its buffer.
        { "run of 0xff in a text", "\"S\xff\xff\xff\xff\xe0\xff\xffR\"", fromCodePoints ({ '"', 'S', bad, bad, bad, bad, bad, bad, bad, 'R', '"' }) },
    };

    for (const auto& c : cases)
    {
        const auto text = decodeExactly (c.bytes);
        EXPECT_EQ (text, c.expected) << c.name;
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), (int) text.getNumBytesAsUTF8() + 1)) << c.name;
    }
}

TEST (JsonText, MalformedBytesInsideAJsonStringStillParse)
{
    const auto parsed = JsonText::parse (decodeExactly ("{\"message\":\"ok \xff\xc3\"}"));
    EXPECT_EQ (parsed.getProperty ("message", {}).toString(), "ok " + fromCodePoints ({ 0xfffd, 0xfffd }));
}
