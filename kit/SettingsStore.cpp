#include "SettingsStore.h"

#include "JsonText.h"

#include <chrono>
#include <mutex>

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

    std::timed_mutex& getProcessLock()
    {
        // Shared by every store in the process. The named lock cannot keep two threads of one
        // process apart (on POSIX a file lock belongs to the whole process), so this is taken
        // first. A timed mutex, so that no thread queues behind it for longer than the bound.
        static std::timed_mutex lock;
        return lock;
    }

    bool isJsonObject (const juce::var& value)
    {
        return value.getDynamicObject() != nullptr;
    }

    /** Runs the work with the process lock and then the file's named lock held, or returns
        `whenUnavailable` if both cannot be had within SettingsStore::lockWaitMs. A background
        thread that JUCE might have to kill must never be left waiting here without end.
    */
    template <typename Result, typename Work>
    Result whileLocked (const juce::File& settingsFile, Result whenUnavailable, Work&& work)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) SettingsStore::lockWaitMs;
        std::unique_lock<std::timed_mutex> processLock (getProcessLock(), std::defer_lock);

        if (! processLock.try_lock_for (std::chrono::milliseconds (SettingsStore::lockWaitMs)))
            return whenUnavailable;

        const auto remainingMs = juce::jmax (0, (int) (deadline - juce::Time::getMillisecondCounter()));
        juce::InterProcessLock fileLock (SettingsStore::getLockName (settingsFile));

        if (! fileLock.enter (remainingMs))
            return whenUnavailable;

        auto result = work (settingsFile);
        fileLock.exit();
        return result;
    }

    /** What reading the file found. */
    struct Loaded
    {
        enum class Kind
        {
            missing,   ///< no file yet
            object,    ///< the file holds a JSON object
            damaged,   ///< read whole, but not a JSON object (or far too large to be ours)
            unreadable ///< there, but it could not be opened or read
        };

        Kind kind = Kind::missing;
        juce::var root { new juce::DynamicObject() };

        /** A write may replace the file: never one whose content is unknown. */
        bool isWritable() const { return kind != Kind::unreadable; }
    };

    Loaded loadRoot (const juce::File& settingsFile)
    {
        Loaded loaded;

        if (! settingsFile.exists())
            return loaded;

        loaded.kind = Loaded::Kind::unreadable;

        if (settingsFile.isDirectory())
            return loaded;

        juce::FileInputStream stream (settingsFile);

        if (! stream.openedOk())
            return loaded;

        const auto size = stream.getTotalLength();

        if (size > maxSettingsFileBytes)
        {
            loaded.kind = Loaded::Kind::damaged;
            return loaded;
        }

        juce::MemoryBlock bytes;

        // A failed read (an I/O error, a file held by another program) must not pass for an
        // empty file: the next write would replace whatever the file really holds.
        if (size < 0 || stream.readIntoMemoryBlock (bytes) != (size_t) size || stream.getStatus().failed())
            return loaded;

        // The file may have been damaged or edited by hand: the parser is guarded against
        // nesting deep enough to exhaust the stack.
        auto parsed = JsonText::parse (JsonText::fromUtf8 (bytes.getData(), bytes.getSize()));

        if (isJsonObject (parsed))
        {
            loaded.kind = Loaded::Kind::object;
            loaded.root = parsed;
        }
        else
        {
            loaded.kind = Loaded::Kind::damaged;
        }

        return loaded;
    }

    /** Keeps a damaged file's bytes beside it before a write replaces them, so whatever the
        user had can still be recovered by hand.
    */
    bool keepDamagedCopy (const juce::File& settingsFile)
    {
        // An empty file holds nothing to recover.
        if (settingsFile.getSize() == 0)
            return true;

        const auto copy = settingsFile.getSiblingFile (settingsFile.getFileName() + ".corrupt");
        return settingsFile.copyFileTo (copy);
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

    bool saveRoot (const juce::File& settingsFile, const Loaded& loaded)
    {
        const auto& root = loaded.root;
        auto* rootObject = root.getDynamicObject();

        if (rootObject == nullptr || ! loaded.isWritable())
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
        if (loaded.kind == Loaded::Kind::damaged && ! keepDamagedCopy (settingsFile))
            return false;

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

    return whileLocked (getSettingsFile(), juce::var(), [&] (const juce::File& file) {
        auto section = loadRoot (file).root[juce::Identifier (name)];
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
    if (! isJsonObject (value))
        return false;

    return updateSection (name, [&] (const juce::var&) { return value; });
}

bool SettingsStore::setValue (const juce::String& section, const juce::String& key, const juce::var& value) const
{
    return updateSection (section, [&] (const juce::var& current) {
        // A section that is not an object is replaced by one that holds only this key.
        auto updated = isJsonObject (current) ? current : juce::var (new juce::DynamicObject());
        updated.getDynamicObject()->setProperty (key, value);
        return updated;
    });
}

bool SettingsStore::updateSection (const juce::String& name,
                                   const std::function<juce::var (const juce::var&)>& change) const
{
    if (settingsPath.isEmpty() || change == nullptr)
        return false;

    return whileLocked (getSettingsFile(), false, [&] (const juce::File& file) {
        auto loaded = loadRoot (file);

        // Nothing is worked out from a file whose content is unknown.
        if (! loaded.isWritable())
            return false;

        auto* rootObject = loaded.root.getDynamicObject();
        const auto current = rootObject->getProperty (name);
        const auto updated = change (isJsonObject (current) ? current : juce::var());

        if (! isJsonObject (updated))
            return false;

        rootObject->setProperty (name, updated);
        return saveRoot (file, loaded);
    });
}

juce::String SettingsStore::getLockName (const juce::File& settingsFile)
{
    // Every process that opens the same file must arrive at the same name: the lower-case hex,
    // without leading zeros, of JUCE's 64-bit hash of the full path.
    return "malvex-settings-" + juce::String::toHexString (settingsFile.hashCode64());
}
} // namespace malvex
