// The settings file is shared by every instance and may have been damaged, truncated or edited by
// hand. Whatever it holds, reading it must be safe, and a write must either leave a file that
// reads back as an object, with every section it had, or leave the file exactly as it was.

#include "FuzzSupport.h"
#include "JsonText.h"
#include "SettingsStore.h"

namespace
{
const juce::String settingsPath ("MALVEX/Sostra");

juce::MemoryBlock readBytes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

juce::var readObject (const juce::MemoryBlock& bytes)
{
    return malvex::JsonText::parse (malvex::JsonText::fromUtf8 (bytes.getData(), bytes.getSize()));
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    sostra_fuzz::useTemporaryHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const malvex::SettingsStore store (settingsPath);
    const auto file = store.getSettingsFile();
    const auto damagedCopy = file.getSiblingFile (file.getFileName() + ".corrupt");

    file.getParentDirectory().createDirectory();
    damagedCopy.deleteFile();

    if (! file.replaceWithData (data, size))
        sostra_fuzz::fail ("could not write the settings file under the temporary home");

    const auto before = malvex::JsonText::parse (malvex::JsonText::fromUtf8 (data, size));
    auto* beforeObject = before.getDynamicObject();

    // Reads of whatever the file holds; the values only have to be safe to use.
    const auto updates = store.getSection ("updates");
    const auto telemetry = store.getSection ("telemetry");
    juce::ignoreUnused (updates.getProperty ("latest_version", {}).toString(), telemetry.getProperty ("consent", {}));
    juce::ignoreUnused (store.getNumber ("ui", "scale", 1.0));

    if (beforeObject != nullptr && store.getSection ("updates").isVoid() != ! before["updates"].isObject())
        sostra_fuzz::fail ("the \"updates\" section read differently from the file's own object");

    const auto written = store.setValue ("fuzz", "n", 7);
    const auto after = readBytes (file);

    if (! written)
    {
        if (after != juce::MemoryBlock (data, size))
            sostra_fuzz::fail ("a write that failed changed the file");

        return 0;
    }

    const auto afterObject = readObject (after);

    if (afterObject.getDynamicObject() == nullptr)
        sostra_fuzz::fail ("a successful write left a file that does not read back as an object:\n"
                           + after.toString().toStdString());

    if (store.getNumber ("fuzz", "n", -1.0) != 7.0)
        sostra_fuzz::fail ("the value written does not read back");

    if (beforeObject != nullptr)
    {
        for (const auto& member : beforeObject->getProperties())
            if (! afterObject.getDynamicObject()->hasProperty (member.name))
                sostra_fuzz::fail ("the write lost the member " + sostra_fuzz::quoted (member.name.toString()));
    }
    else if (size > 0 && readBytes (damagedCopy) != juce::MemoryBlock (data, size))
    {
        sostra_fuzz::fail ("a damaged file was replaced without keeping an exact copy of it");
    }

    return 0;
}
