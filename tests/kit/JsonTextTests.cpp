// Bytes from outside (a settings file, a server's answer) become text only through
// JsonText::fromUtf8, whatever they hold.

#include "JsonText.h"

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

//==============================================================================
TEST (JsonText, NestingCountsOnlyBracketsOutsideStrings)
{
    struct Case
    {
        const char* text;
        int limit;
        bool within;
    };

    const Case cases[] = {
        { "", 0, true },
        { "[[1]]", 2, true },
        { "[[1]]", 1, false },
        { "{\"a\": [{}]}", 3, true },
        { "{\"a\": [{}]}", 2, false },
        { "[\"[[[[{{{{\"]", 1, true },     // brackets inside a string
        { "[\"\\\"[[[[\"]", 1, true },     // an escaped quote does not end the string
        { "[\"\\\\\", [[1]]]", 2, false }, // an escaped backslash does: the brackets after it count
        { "[\"'\", [1]]", 1, false },      // an apostrophe inside a string opens nothing
        { "['\"', [[1]]]", 2, false },     // JUCE reads single-quoted strings: the '"' inside does not hide what follows
        { "['\\'[[[', 1]", 1, true },      // escaped apostrophe inside a single-quoted string
        { "]]]]]][[[", 2, false },         // stray closing brackets buy no extra depth
    };

    for (const auto& c : cases)
        EXPECT_EQ (JsonText::isNestingWithin (c.text, c.limit), c.within) << c.text << " limit " << c.limit;
}

TEST (JsonText, ParseRefusesDeepNestingAndParsesEverythingElse)
{
    const auto nested = [] (int depth) {
        return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth);
    };

    EXPECT_TRUE (JsonText::parse (nested (JsonText::maxDepth)).isArray());
    EXPECT_TRUE (JsonText::parse (nested (JsonText::maxDepth + 1)).isVoid());

    // Deep enough to overflow the stack if it reached JUCE's recursive parser.
    EXPECT_TRUE (JsonText::parse (nested (100000)).isVoid());
    EXPECT_TRUE (JsonText::parse ("['\"', " + nested (100000) + "]").isVoid());
    EXPECT_TRUE (JsonText::parse ("{\"a\": " + juce::String::repeatedString ("{\"a\": ", 100000)).isVoid());

    // Brackets in strings are text, however many.
    const auto inString = JsonText::parse ("{\"s\": \"" + juce::String::repeatedString ("[{", 1000) + "\"}");
    EXPECT_EQ (inString["s"].toString().length(), 2000);

    EXPECT_TRUE (JsonText::parse ("not json").isVoid());
    EXPECT_EQ ((int) JsonText::parse ("{\"a\": {\"b\": 3}}")["a"]["b"], 3);
}
