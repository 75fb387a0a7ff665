// State blobs a damaged project file holds: text that is not well-formed UTF-8, XML that names an
// attribute twice, or a character reference cut short.

#include "StateTextChecks.h"
#include "TavreloProcessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace
{
/** A blob as copyXmlToBinary lays it out, in a heap block of exactly its size, so that
    AddressSanitizer catches any read beyond it.
*/
struct ExactBlob
{
    explicit ExactBlob (const std::string& text)
        : size (8 + text.size()), bytes (new char[size])
    {
        const auto magic = juce::ByteOrder::swapIfBigEndian ((uint32_t) 0x21324356);
        const auto length = juce::ByteOrder::swapIfBigEndian ((uint32_t) text.size());
        std::memcpy (bytes.get(), &magic, 4);
        std::memcpy (bytes.get() + 4, &length, 4);
        std::memcpy (bytes.get() + 8, text.data(), text.size());
    }

    size_t size;
    std::unique_ptr<char[]> bytes;
};

float enabledValue (TavreloProcessor& processor)
{
    return processor.getValueTreeState().getRawParameterValue ("enabled")->load();
}

juce::MemoryBlock saveState (TavreloProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}
} // namespace

TEST (PluginState, DamagedStateBlobsAreReadSafelyAndSaveAsTheyRestore)
{
    const struct
    {
        const char* name;
        std::string text;
        float enabled;
    } cases[] {
        // What the fuzzer sent: JUCE's reader ran past the end of its copy of the text.
        { "malformed bytes where a value belongs",
          "<TavreloState><PARAM id=\"enabled\" value=" + std::string (29, '\xff') + "\"0.0\"/></TavreloState>", 1.0f },
        { "malformed bytes inside a value",
          "<TavreloState><PARAM id=\"enabled\" value=\"0.0\"/><Note text=\"\xff\xfe\xc3\"/></TavreloState>", 0.0f },
        { "a lead byte before the end",
          "<TavreloState><PARAM id=\"enabled\" value=\"0.0\"/></TavreloState>\xf0\x9f", 0.0f },
        // What the fuzzer sent next: the parameter bound to the first "id", a save kept the last,
        // and the restored state came back switched on. Such a blob is refused whole.
        { "an attribute named twice",
          "<TavreloState><PARAM id=\"enabled\" id=\"other\" value=\"0.0\"/></TavreloState>", 1.0f },
        // And later: a hexadecimal character reference that ends with the text made JUCE's
        // reader step past the end of its copy. Such a blob is refused whole.
        { "a hexadecimal reference at the end", "<TavreloState>&#X", 1.0f },
        { "a hexadecimal reference with digits at the end", "<TavreloState>&#x3C", 1.0f },
        { "a hexadecimal reference without its semicolon",
          "<TavreloState><PARAM id=\"enabled\" value=\"0.0\"/>&#x33+</TavreloState>", 1.0f },
        { "a reference to an unknown entity",
          "<TavreloState><PARAM id=\"enabled\" value=\"0.0\"/>&nbsp;</TavreloState>", 1.0f },
        { "an ampersand on its own",
          "<TavreloState><PARAM id=\"enabled\" value=\"0.0\" note=\"a & b\"/></TavreloState>", 1.0f },
        // References as JUCE writes them, and well-formed hexadecimal ones, are read.
        { "well-formed references",
          "<TavreloState><PARAM id=\"enabled\" value=\"0.0\" note=\"&amp;&lt;&gt;&quot;&apos;&#233;&#x263A;&#X41;\"/></TavreloState>",
          0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TavreloProcessor processor;
        const ExactBlob blob (c.text);

        processor.setStateInformation (blob.bytes.get(), (int) blob.size);
        EXPECT_EQ (enabledValue (processor), c.enabled);

        // Whatever was taken in saves, restores and saves again to the same blob.
        const auto saved = saveState (processor);
        processor.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (saveState (processor), saved);
    }
}

TEST (PluginState, NestingDeeperThanAnyStateWrittenIsRefusedBeforeParsing)
{
    const auto nested = [] (int levels, const std::string& open, const std::string& close) {
        std::string text;

        for (int i = 0; i < levels; ++i)
            text += open;

        for (int i = 0; i < levels; ++i)
            text += close;

        return text;
    };
    const std::string switchedOff = "<PARAM id=\"enabled\" value=\"0.0\"/>";

    const struct
    {
        const char* name;
        std::string text;
        float enabled;
    } cases[] {
        // What a damaged project file held: the host's stack overflowed in the XML reader.
        { "200,000 open elements", nested (200000, "<a>", ""), 1.0f },
        { "200,000 closed elements", "<TavreloState>" + switchedOff + nested (200000, "<a>", "</a>") + "</TavreloState>", 1.0f },
        // Within the size bound, so that the depth check refuses it rather than the size.
        { "9,000 closed elements", "<TavreloState>" + switchedOff + nested (9000, "<a>", "</a>") + "</TavreloState>", 1.0f },
        { "one level too deep", "<TavreloState>" + switchedOff + nested (StateTextChecks::maxElementDepth, "<a>", "</a>") + "</TavreloState>", 1.0f },
        // A quoted "/>" ends no element, so these levels count.
        { "one level too deep, quoted ends", "<TavreloState>" + switchedOff + nested (StateTextChecks::maxElementDepth, "<a x=\"/>\" y='/>'>", "</a>") + "</TavreloState>", 1.0f },
        { "as deep as may be", "<TavreloState>" + switchedOff + nested (StateTextChecks::maxElementDepth - 1, "<a>", "</a>") + "</TavreloState>", 0.0f },
        { "as a release writes it", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<TavreloState>\n  " + switchedOff + "\n</TavreloState>\n", 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TavreloProcessor processor;
        const ExactBlob blob (c.text);

        processor.setStateInformation (blob.bytes.get(), (int) blob.size);
        EXPECT_EQ (enabledValue (processor), c.enabled);
    }

    // Every state the plug-in writes passes, switched on or off.
    for (const auto enabled : { 0.0f, 1.0f })
    {
        TavreloProcessor written;
        written.getValueTreeState().getParameter ("enabled")->setValueNotifyingHost (enabled);
        const auto saved = saveState (written);

        TavreloProcessor restored;
        restored.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (enabledValue (restored), enabled);
        EXPECT_TRUE (StateTextChecks::isNestedWithin (juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8, (int) saved.getSize() - 8)));
    }
}

TEST (PluginState, TheDepthCheckReadsTagsAsJucesReaderDoes)
{
    std::string deep;

    for (int i = 0; i < StateTextChecks::maxElementDepth; ++i)
        deep += "<a>";

    const struct
    {
        const char* name;
        std::string text;
        bool passes;
    } cases[] {
        { "attributes after spaces or values", "<T a=\"1\" b='2'c=\"3\"\n/><U></U >", true },
        { "entities in values", "<T a=\"&lt;&gt;&quot;\"/>", true },
        // JUCE's reader ends a tag at a stray character and reads what follows as text, where a
        // quote opens nothing: the levels after it are elements, not a quoted value. The fuzzer
        // found one, nested 10,000 deep, that overflowed the stack.
        { "a stray character in a tag", "<T><P ) x=\"" + deep + "\"/></T>", false },
        { "a tag name after a space", "<T>< P/></T>", false },
        { "text between tags", "<T>x</T>", false },
        { "an unquoted value", "<T a=1/>", false },
        { "'<' in a value", "<T a=\"<\"/>", false },
        { "an attribute glued to the name's end", "<T\xc3\xa9"
                                                  "a=\"1\"/>",
          false },
        { "anything after the root, which JUCE's reader never reads", "<T/>x<", true },
        { "a close without an open", "</T>", false },
        { "an element never closed", "<T>", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (StateTextChecks::isNestedWithin (juce::String::fromUTF8 (c.text.data(), (int) c.text.size())), c.passes) << c.name;
}

namespace
{
/** A root element with `count` distinct attributes, then one named as the first when asked, and
    the parameter switched off inside it.
*/
std::string wideRoot (int count, bool nameTheFirstAgain)
{
    std::string text = "<TavreloState";

    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string (i) + "=\"\"";

    if (nameTheFirstAgain)
        text += " a0=\"\"";

    return text + "><PARAM id=\"enabled\" value=\"0.0\"/></TavreloState>";
}

/** A state switched off whose blob is exactly `blobSize` bytes: the root's tag is padded with spaces. */
std::string paddedState (size_t blobSize)
{
    const std::string head = "<TavreloState", tail = "><PARAM id=\"enabled\" value=\"0.0\"/></TavreloState>";
    return head + std::string (blobSize - 8 - head.size() - tail.size(), ' ') + tail;
}
} // namespace

TEST (PluginState, StatesFarLargerOrWiderThanAnyWrittenAreRefused)
{
    const auto bound = (size_t) StateTextChecks::maxStateBytes;
    const auto widest = StateTextChecks::maxAttributesPerElement;

    const struct
    {
        const char* name;
        std::string text;
        float enabled;
    } cases[] {
        { "a blob as large as may be", paddedState (bound), 0.0f },
        { "one byte more", paddedState (bound + 1), 1.0f },
        // What froze a host's message thread for 8.6 s on project load.
        { "40,000 distinct attributes", wideRoot (40000, false), 1.0f },
        { "as many attributes as an element may have", wideRoot (widest, false), 0.0f },
        { "one more", wideRoot (widest + 1, false), 1.0f },
        // The name given twice is the first and the last of the element's.
        { "as many, the first named again at the end", wideRoot (widest - 1, true), 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TavreloProcessor processor;
        const ExactBlob blob (c.text);

        processor.setStateInformation (blob.bytes.get(), (int) blob.size);
        EXPECT_EQ (enabledValue (processor), c.enabled);
    }
}
