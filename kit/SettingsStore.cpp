#include "SettingsStore.h"

#include "DurableFile.h"
#include "FileLock.h"
#include "FormerLock.h"
#include "JsonText.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <mutex>
#include <optional>

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <cerrno>
#include <sys/stat.h>
#endif

namespace malvex
{
namespace
{
    /** A settings file is a few hundred bytes; one larger than this is damaged, and is read as
        empty rather than loaded and parsed while every other instance waits on the locks.
    */
    constexpr juce::int64 maxSettingsFileBytes = 1024 * 1024;

    /** The newest layout of the file this code knows; it writes no other. */
    constexpr int currentSchema = 1;

    /** A temporary file of a write this old is left from a crash, whatever holds the locks. */
    constexpr juce::int64 staleTemporaryAgeMs = 5 * 60 * 1000;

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

    /** What is at a path, as far as the system could tell. */
    enum class PathKind
    {
        missing, ///< nothing: the path, or a folder on it, does not exist
        folder,
        file,   ///< a regular file
        other,  ///< a device, a pipe or a socket: never ours to read
        unknown ///< the system could not say (no permission, an I/O error, a file where a folder
                ///< should be): something may well be there
    };

    /** Looks at a path, following links. JUCE's File::exists() says false for every failure,
        which would make a file that could not be looked at for a moment read as one that is
        not there, and the next write would replace all of it with a single section.
    */
    PathKind probe (const juce::File& path)
    {
#if JUCE_WINDOWS
        WIN32_FILE_ATTRIBUTE_DATA data {};

        if (! GetFileAttributesExW (path.getFullPathName().toWideCharPointer(), GetFileExInfoStandard, &data))
        {
            const auto error = GetLastError();
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::missing : PathKind::unknown;
        }

        return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::folder : PathKind::file;
#else
        struct stat info
        {};

        if (::stat (path.getFullPathName().toRawUTF8(), &info) != 0)
            return errno == ENOENT ? PathKind::missing : PathKind::unknown;

        if (S_ISDIR (info.st_mode))
            return PathKind::folder;

        return S_ISREG (info.st_mode) ? PathKind::file : PathKind::other;
#endif
    }

    /** Makes the folder and any missing folders above it. On POSIX each is made for its owner
        alone whatever the umask, as the XDG base-directory rules ask of ~/.config: in a folder
        that others can write to, they could plant links for a write to follow.
    */
    bool createFolders (const juce::File& folder)
    {
#if JUCE_WINDOWS
        return folder.createDirectory().wasOk();
#else
        juce::Array<juce::File> missing;
        auto existing = folder;

        for (;;)
        {
            const auto kind = probe (existing);

            if (kind == PathKind::folder)
                break;

            const auto parent = existing.getParentDirectory();

            if (kind != PathKind::missing || parent == existing)
                return false;

            missing.insert (0, existing);
            existing = parent;
        }

        for (const auto& path : missing)
        {
            const auto* name = path.getFullPathName().toRawUTF8();

            if (::mkdir (name, 0700) != 0)
            {
                // Another process may have made it a moment ago.
                if (errno == EEXIST && probe (path) == PathKind::folder)
                    continue;

                return false;
            }

            // A umask can only take rights away from 0700; one that took the owner's own would
            // leave a folder nothing can be written to.
            struct stat info
            {};

            if (::stat (name, &info) == 0 && (info.st_mode & 0777) != 0700)
                ::chmod (name, 0700);
        }

        return true;
#endif
    }

    /** What an operation does to the file: the locks it takes depend on it. */
    enum class Access
    {
        read,
        write
    };

    /** Runs the work with the process lock, the folder's lock file and then the earlier
        releases' named lock held, or returns nothing if they cannot all be had within the wait.
        A background thread that JUCE might have to kill must never be left waiting here
        without end.
    */
    template <typename Work>
    auto whileLocked (const juce::File& settingsFile, Access access, int lockWaitMs, Work&& work) -> std::optional<decltype (work (settingsFile))>
    {
        // The message thread draws every editor of the host: it never waits long, whatever a
        // caller asks for.
        if (juce::MessageManager::existsAndIsCurrentThread())
            lockWaitMs = juce::jmin (lockWaitMs, SettingsStore::messageThreadLockWaitMs);

        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) lockWaitMs;
        const auto remainingMs = [deadline] { return juce::jmax (0, (int) (deadline - juce::Time::getMillisecondCounter())); };

        std::unique_lock<std::timed_mutex> processLock (getProcessLock(), std::defer_lock);

        if (! processLock.try_lock_for (std::chrono::milliseconds (lockWaitMs)))
            return std::nullopt;

        // The lock file lives in the settings folder, which a write creates first.
        if (access == Access::write && ! createFolders (settingsFile.getParentDirectory()))
            return std::nullopt;

        const auto lockFile = SettingsStore::getLockFile (settingsFile);
        FileLock fileLock (lockFile, access == Access::write ? FileLock::Kind::exclusive : FileLock::Kind::shared);

        // A read goes on without the lock file where none exists and none can be made (a
        // read-only folder or file system): no writer of ours can be at work there, as each
        // must make it first, and since every write is a rename, a read sees one whole file
        // anyway. The lock only keeps a read from landing inside someone's read-modify-write.
        if (! fileLock.enter (remainingMs()) && ! (access == Access::read && probe (lockFile) == PathKind::missing))
            return std::nullopt;

        FormerLock formerLock (SettingsStore::getLockName (settingsFile),
                               access == Access::write ? FormerLock::Kind::exclusive : FormerLock::Kind::shared);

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
            missing,     ///< no file yet
            object,      ///< the file holds a JSON object
            newerObject, ///< the file holds a JSON object in a newer layout than this code knows
            damaged,     ///< not a JSON object, or far too large to be ours (then never read)
            unreadable   ///< there, or perhaps there, but it could not be looked at or read
        };

        Kind kind = Kind::missing;
        juce::var root { new juce::DynamicObject() };

        /** A write may replace the file: never one whose content is unknown, nor one that a
            newer release wrote, whose layout this one could break.
        */
        bool isWritable() const { return kind != Kind::unreadable && kind != Kind::newerObject; }
    };

    /** True when the file says it has a newer layout than this code writes. */
    bool isNewerSchema (const juce::var& root)
    {
        const auto schema = root["schema"];
        return (schema.isInt() || schema.isInt64() || schema.isDouble()) && (double) schema > (double) currentSchema;
    }

    Loaded loadRoot (const juce::File& settingsFile)
    {
        Loaded loaded;
        const auto kind = probe (settingsFile);

        if (kind == PathKind::missing)
            return loaded;

        loaded.kind = Loaded::Kind::unreadable;

        if (kind != PathKind::file)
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
            loaded.kind = isNewerSchema (parsed) ? Loaded::Kind::newerObject : Loaded::Kind::object;
            loaded.root = parsed;
        }
        else
        {
            loaded.kind = Loaded::Kind::damaged;
        }

        return loaded;
    }

    const char* const damagedSuffix = ".corrupt";

    juce::File getDamagedCopy (const juce::File& settingsFile)
    {
        return settingsFile.getSiblingFile (settingsFile.getFileName() + damagedSuffix);
    }

    /** Moves a damaged file aside before a write replaces it, so whatever the user had can
        still be recovered by hand. It is renamed, never read: a damaged file may be of any size.
    */
    bool moveDamagedAside (const juce::File& settingsFile)
    {
        // An empty file holds nothing to recover.
        if (settingsFile.getSize() == 0)
            return true;

        return DurableFile::moveAside (settingsFile, damagedSuffix);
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

        rootObject->setProperty ("schema", currentSchema);

        const auto text = juce::JSON::toString (root, true, 15);

        if (! readsBack (text))
            return false;

        // With the locks held no write of ours is under way: a temporary file old enough is
        // left from one that a crash cut short, and nothing else would ever remove it.
        for (const auto& target : { settingsFile, getDamagedCopy (settingsFile) })
            DurableFile::removeStaleTemporaryFiles (target, staleTemporaryAgeMs);

        if (loaded.kind == Loaded::Kind::damaged && ! moveDamagedAside (settingsFile))
            return false;

        // Written beside the target and moved over it, so a reader in another process never sees
        // a half-written file and a failed write leaves the previous content in force. A write
        // whose folder could not be synced is done as far as every reader can tell: reporting
        // it as failed would have callers undo what the user chose.
        const auto bytes = text.toStdString();

        if (! DurableFile::isInPlace (DurableFile::replaceContent (settingsFile, bytes.data(), bytes.size())))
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

    // Nothing has ever been written: no folder to lock in, and nothing to read. Only a folder
    // that is known not to be there says so; one that could not be looked at may hold anything.
    switch (probe (file.getParentDirectory()))
    {
        case PathKind::missing:
            return {};
        case PathKind::folder:
            break;
        case PathKind::file:
        case PathKind::other:
        case PathKind::unknown:
            return { ReadStatus::unavailable, {} };
    }

    const auto read = whileLocked (file, Access::read, lockWaitMs, [&] (const juce::File& f) {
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

    const auto written = whileLocked (getSettingsFile(), Access::write, lockWaitMs, [&] (const juce::File& file) {
        auto loaded = loadRoot (file);

        // Nothing is worked out from a file whose content is unknown, nor written over one
        // whose layout is newer than this code knows.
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
