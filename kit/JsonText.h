#pragma once

#include <juce_core/juce_core.h>

namespace malvex
{
/**
    Reading JSON that came from outside the plug-in (a settings file, a server's answer).

    JUCE's parser recurses once per level of nesting, so a hostile document of a few hundred
    kilobytes of brackets would exhaust the stack. Text nested deeper than `maxDepth` is refused
    before it reaches the parser.
*/
struct JsonText
{
    /** How deep objects and arrays may nest; far beyond anything the kit reads. */
    static constexpr int maxDepth = 64;

    /** `juce::JSON::parse` of the text, or a void var when it is nested too deeply or is not JSON. */
    static juce::var parse (const juce::String& text);

    /** True when no object or array in the text (outside strings) nests deeper than `limit`. */
    static bool isNestingWithin (const juce::String& text, int limit);

    /** Text from bytes of outside origin, read as UTF-8 without ever looking past `numBytes`.
        A zero byte ends the text; each malformed sequence reads as U+FFFD.

        `juce::String::fromUTF8 (data, numBytes)` finishes a multi-byte sequence that begins in
        the last bytes by reading beyond them, and copies malformed bytes into a string that later
        readers run past the end of, so the bytes are decoded here instead.
    */
    static juce::String fromUtf8 (const void* data, size_t numBytes);
};
} // namespace malvex
