#include "SettingsStore.h"

#include "JsonText.h"

namespace malvex
{
namespace
{
    /** A settings file is a few hundred bytes; one larger than this is damaged, and is read as
        empty rather than loaded and parsed while every other instance waits on the locks.
    */
    constexpr juce::int64 maxSettingsFileBytes = 1024 * 1024;

    /** Files of the older one-file-per-owner layout; the settings file supersedes them. */
    const char* const formerFileNames[] = { "telemetry.json", "update-check.json", "ui_scale.json" };

    juce::CriticalSection& getProcessLock()
    {
        // Shared by every store in the process. The named lock cannot keep two threads of one
        // process apart (on POSIX a file lock belongs to the whole process), so this is taken first.
        static juce::CriticalSection lock;
        return lock;
    }

    bool isJsonObject (const juce::var& value)
    {
        return value.getDynamicObject() != nullptr;
    }

    /** Runs the work with the process lock and then the file's named lock held, or returns
        `whenUnavailable` if the named lock cannot be entered.
    */
    template <typename Result, typename Work>
    Result whileLocked (const juce::File& settingsFile, Result whenUnavailable, Work&& work)
    {
        const juce::ScopedLock processLock (getProcessLock());

        juce::InterProcessLock fileLock (SettingsStore::getLockName (settingsFile));

        if (! fileLock.enter (-1))
            return whenUnavailable;

        auto result = work (settingsFile);
        fileLock.exit();
        return result;
    }

    juce::var loadRoot (const juce::File& settingsFile)
    {
        if (settingsFile.existsAsFile() && settingsFile.getSize() <= maxSettingsFileBytes)
        {
            // The file may have been damaged or edited by hand: the parser is guarded against
            // nesting deep enough to exhaust the stack.
            auto parsed = JsonText::parse (settingsFile.loadFileAsString());

            if (isJsonObject (parsed))
                return parsed;
        }

        return new juce::DynamicObject();
    }

    /** True when the text would come back as an object on the next read. A value JSON cannot
        carry (an empty member name, an undefined var, nesting beyond the reader's limit) would
        otherwise make the whole file read as empty and take every other section with it.
    */
    bool readsBack (const juce::String& text)
    {
        return (juce::int64) text.getNumBytesAsUTF8() <= maxSettingsFileBytes
            && isJsonObject (JsonText::parse (text));
    }

    bool saveRoot (const juce::File& settingsFile, const juce::var& root)
    {
        auto* rootObject = root.getDynamicObject();

        if (rootObject == nullptr)
            return false;

        const auto folder = settingsFile.getParentDirectory();

        if (folder.createDirectory().failed())
            return false;

        rootObject->setProperty ("schema", 1);

        const auto text = juce::JSON::toString (root, true, 15);

        if (! readsBack (text))
            return false;

        // Written beside the target and moved over it, so a reader in another process never sees
        // a half-written file and a failed write leaves the previous content in force.
        juce::TemporaryFile temporary (settingsFile);

        if (! temporary.getFile().replaceWithText (text, false, false, "\r\n"))
            return false;

        if (! temporary.overwriteTargetFileWithTemporary())
            return false;

        for (auto* name : formerFileNames)
            folder.getChildFile (name).deleteFile();

        return true;
    }
} // namespace

SettingsStore::SettingsStore (juce::String path)
    : settingsPath (std::move (path))
{
}

juce::File SettingsStore::getSettingsFile() const
{
    juce::StringArray segments;
    segments.addTokens (settingsPath, "/\\", "");

    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

    for (const auto& segment : segments)
        if (segment.isNotEmpty())
            folder = folder.getChildFile (segment);

    return folder.getChildFile ("settings.json");
}

juce::var SettingsStore::getSection (const juce::String& name) const
{
    if (settingsPath.isEmpty())
        return {};

    return whileLocked (getSettingsFile(), juce::var(), [&] (const juce::File& file)
    {
        auto section = loadRoot (file)[juce::Identifier (name)];
        return isJsonObject (section) ? section : juce::var();
    });
}

double SettingsStore::getNumber (const juce::String& section, const juce::String& key, double fallback) const
{
    const auto object = getSection (section);

    if (! isJsonObject (object))
        return fallback;

    const auto value = object[juce::Identifier (key)];

    // Only true numbers count: a string that spells one or a boolean is not a stored number.
    if (value.isDouble() || value.isInt() || value.isInt64())
        return static_cast<double> (value);

    return fallback;
}

bool SettingsStore::setSection (const juce::String& name, const juce::var& value) const
{
    if (settingsPath.isEmpty() || ! isJsonObject (value))
        return false;

    return whileLocked (getSettingsFile(), false, [&] (const juce::File& file)
    {
        auto root = loadRoot (file);
        root.getDynamicObject()->setProperty (name, value);
        return saveRoot (file, root);
    });
}

bool SettingsStore::setValue (const juce::String& section, const juce::String& key, const juce::var& value) const
{
    if (settingsPath.isEmpty())
        return false;

    return whileLocked (getSettingsFile(), false, [&] (const juce::File& file)
    {
        auto root = loadRoot (file);
        auto* rootObject = root.getDynamicObject();
        auto sectionObject = rootObject->getProperty (section);

        if (! isJsonObject (sectionObject))
        {
            sectionObject = new juce::DynamicObject();
            rootObject->setProperty (section, sectionObject);
        }

        // The section object is shared with the root, so this change is part of what is written.
        sectionObject.getDynamicObject()->setProperty (key, value);
        return saveRoot (file, root);
    });
}

juce::String SettingsStore::getLockName (const juce::File& settingsFile)
{
    // Every process that opens the same file must arrive at the same name: the lower-case hex,
    // without leading zeros, of JUCE's 64-bit hash of the full path.
    return "malvex-settings-" + juce::String::toHexString (settingsFile.hashCode64());
}
} // namespace malvex
