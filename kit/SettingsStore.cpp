#include "SettingsStore.h"

#include "DurableFile.h"
#include "FileLock.h"
#include "JsonText.h"

#include <chrono>
#include <mutex>
#include <optional>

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
        // Shared by every store of this module in the process, and taken first, so that threads
        // queue here in order rather than poll the lock file. Timed, so that no thread queues
        // behind it for longer than its bound.
        static std::timed_mutex lock;
        return lock;
    }

    bool isJsonObject (const juce::var& value)
    {
        return value.getDynamicObject() != nullptr;
    }

    /** Runs the work with the process lock, the folder's lock file and then the earlier
        releases' named lock held, or returns nothing if they cannot all be had within the wait.
        A background thread that JUCE might have to kill must never be left waiting here
        without end.
    */
    template <typename Work>
    auto whileLocked (const juce::File& settingsFile, int lockWaitMs, Work&& work) -> std::optional<decltype (work (settingsFile))>
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) lockWaitMs;
        const auto remainingMs = [deadline] { return juce::jmax (0, (int) (deadline - juce::Time::getMillisecondCounter())); };

        std::unique_lock<std::timed_mutex> processLock (getProcessLock(), std::defer_lock);

        if (! processLock.try_lock_for (std::chrono::milliseconds (lockWaitMs)))
            return std::nullopt;

        // The lock file lives in the settings folder, which a write creates first.
        if (settingsFile.getParentDirectory().createDirectory().failed())
            return std::nullopt;

        FileLock fileLock (SettingsStore::getLockFile (settingsFile));

        if (! fileLock.enter (remainingMs()))
            return std::nullopt;

        juce::InterProcessLock formerLock (SettingsStore::getLockName (settingsFile));

        if (! formerLock.enter (remainingMs()))
            return std::nullopt;

        auto result = work (settingsFile);
        formerLock.exit();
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

        juce::MemoryBlock bytes;

        if (! settingsFile.loadFileAsData (bytes))
            return false;

        const auto copy = settingsFile.getSiblingFile (settingsFile.getFileName() + ".corrupt");
        return DurableFile::replaceContent (copy, bytes.getData(), bytes.getSize());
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

        // The folder exists: taking the lock made it.
        const auto folder = settingsFile.getParentDirectory();

        rootObject->setProperty ("schema", 1);

        const auto text = juce::JSON::toString (root, true, 15);

        if (! readsBack (text))
            return false;

        if (loaded.kind == Loaded::Kind::damaged && ! keepDamagedCopy (settingsFile))
            return false;

        // Written beside the target and moved over it, so a reader in another process never sees
        // a half-written file and a failed write leaves the previous content in force.
        const auto bytes = text.toStdString();

        if (! DurableFile::replaceContent (settingsFile, bytes.data(), bytes.size()))
            return false;

        for (auto* name : formerFileNames)
            folder.getChildFile (name).deleteFile();

        return true;
    }
} // namespace

SettingsStore::SettingsStore (juce::String path, int lockWait)
    : settingsPath (std::move (path)),
      lockWaitMs (juce::jmax (0, lockWait))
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

SettingsStore::Section SettingsStore::readSection (const juce::String& name) const
{
    if (settingsPath.isEmpty())
        return {};

    const auto file = getSettingsFile();

    // Nothing has ever been written: no folder to lock in, and nothing to read.
    if (! file.getParentDirectory().isDirectory())
        return {};

    const auto read = whileLocked (file, lockWaitMs, [&] (const juce::File& f) {
        const auto loaded = loadRoot (f);

        if (loaded.kind == Loaded::Kind::unreadable)
            return Section { ReadStatus::unavailable, {} };

        const auto section = loaded.root[juce::Identifier (name)];

        if (! isJsonObject (section))
            return Section {};

        return Section { ReadStatus::found, section };
    });

    return read.value_or (Section { ReadStatus::unavailable, {} });
}

juce::var SettingsStore::getSection (const juce::String& name) const
{
    return readSection (name).value;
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

    const auto written = whileLocked (getSettingsFile(), lockWaitMs, [&] (const juce::File& file) {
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

    return written.value_or (false);
}

SettingsStore SettingsStore::forThread (juce::String path, const juce::Thread& thread)
{
    return SettingsStore (std::move (path), thread.threadShouldExit() ? stoppingLockWaitMs : defaultLockWaitMs);
}

juce::File SettingsStore::getLockFile (const juce::File& settingsFile)
{
    return settingsFile.getSiblingFile ("settings.lock");
}

juce::String SettingsStore::getLockName (const juce::File& settingsFile)
{
    // Every process that opens the same file must arrive at the same name: the lower-case hex,
    // without leading zeros, of JUCE's 64-bit hash of the full path.
    return "malvex-settings-" + juce::String::toHexString (settingsFile.hashCode64());
}
} // namespace malvex
