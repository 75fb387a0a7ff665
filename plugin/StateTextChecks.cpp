#include "StateTextChecks.h"

#include "JsonText.h"

#include <cmath>
#include <cstring>
#include <unordered_set>

namespace
{
/** The first four bytes of a state blob, as juce::AudioProcessor::copyXmlToBinary writes them. */
constexpr uint32_t stateBlobMagic = 0x21324356;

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

//==============================================================================
juce::ValueTree StateTextChecks::readState (const void* data, int sizeInBytes)
{
    // A blob far larger than any the plug-in writes is damaged; refused before anything reads
    // it, it cannot keep the host's message thread busy, whatever it holds.
    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > maxStateBytes)
        return {};

    // A stored length beyond the blob's end means the blob was cut short. JUCE's lenient parser
    // would still build a tree from the fragment and replace the state with it, so such a blob
    // is refused whole.
    const auto storedLength = juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (storedLength > (uint32_t) (sizeInBytes - 8))
        return {};

    if (juce::ByteOrder::littleEndianInt (data) != stateBlobMagic)
        return {};

    // JUCE's own reader (getXmlFromBinary) runs past the blob's end when the text ends inside a
    // multi-byte sequence, and past its copy of the text when the text is not well-formed UTF-8,
    // so the text is decoded strictly within its bytes first.
    const auto text = malvex::JsonText::fromUtf8 (juce::addBytesToPointer (data, 8), (size_t) storedLength);

    if (! hasWellFormedReferences (text) || ! holdsOnlyStateMarkup (text) || ! isNestedWithin (text))
        return {};

    if (auto xml = juce::parseXML (text))
    {
        auto tree = juce::ValueTree::fromXml (*xml);

        if (hasFewDistinctPropertyNames (tree))
            return tree;
    }

    return {};
}

bool StateTextChecks::hasWellFormedReferences (const juce::String& text)
{
    // JUCE's reader steps past the end of its text on a hexadecimal reference cut short, and a
    // saved state never holds anything but these.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (*p != '&')
            continue;

        auto reference = p + 1;

        if (*reference == '#')
        {
            ++reference;
            const auto hex = *reference == 'x' || *reference == 'X';

            if (hex)
                ++reference;

            int digits = 0;

            for (; hex ? juce::CharacterFunctions::getHexDigitValue (*reference) >= 0
                       : juce::CharacterFunctions::isDigit (*reference);
                 ++reference)
                ++digits;

            if (digits == 0 || digits > (hex ? 8 : 12) || *reference != ';')
                return false;
        }
        else
        {
            const auto named = [&reference] (const char* name) {
                return reference.compareUpTo (juce::CharPointer_ASCII (name), (int) std::strlen (name)) == 0;
            };

            if (! (named ("amp;") || named ("lt;") || named ("gt;") || named ("quot;") || named ("apos;")))
                return false;
        }
    }

    return true;
}

bool StateTextChecks::holdsOnlyStateMarkup (const juce::String& text)
{
    // JUCE's parser skips such markup in a way that takes exponential time on some inputs (a
    // 409-byte state found by fuzzing kept the host's message thread busy for minutes); a state
    // this plug-in wrote has nothing of the kind.
    const auto body = text.trimStart();
    const auto declarationEnd = body.startsWith ("<?xml") ? body.indexOf ("?>") : -1;
    const auto rest = declarationEnd >= 0 ? body.substring (declarationEnd + 2) : body;

    return ! rest.contains ("<?") && ! rest.contains ("<!");
}

bool StateTextChecks::hasFewDistinctPropertyNames (const juce::ValueTree& tree, int maxProperties)
{
    // A tree read from an element that names an attribute twice keeps both values, and the
    // parameters bind to the first while a save writes only the last, so the state would not
    // come back as it was saved. The names are pooled identifiers, the same name always at the
    // same address, so each node is checked in one pass over its properties. The recursion is
    // as deep as the tree, which isNestedWithin has bounded before any tree is built.
    const auto numProperties = tree.getNumProperties();

    if (numProperties > maxProperties)
        return false;

    if (numProperties > 1)
    {
        std::unordered_set<const void*> seen;
        seen.reserve ((size_t) numProperties);

        for (int i = 0; i < numProperties; ++i)
            if (! seen.insert (tree.getPropertyName (i).getCharPointer().getAddress()).second)
                return false;
    }

    for (const auto& child : tree)
        if (! hasFewDistinctPropertyNames (child, maxProperties))
            return false;

    return true;
}

void StateTextChecks::replaceNonFiniteValues (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters)
{
    // A "nan" would otherwise read as off to the parameter, the editor and the host, while the
    // engine's comparison read it as on, and the next save would write it back.
    for (auto child : tree)
    {
        auto* parameter = parameters.getParameter (child.getProperty ("id").toString());

        if (parameter == nullptr || ! child.hasProperty ("value"))
            continue;

        // The parameters read their value as a float.
        if (! std::isfinite ((float) (double) child.getProperty ("value")))
            child.setProperty ("value", parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
    }
}
