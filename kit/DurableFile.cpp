#include "DurableFile.h"

#include <atomic>

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace malvex
{
namespace
{
    std::atomic<bool> folderSyncsFail { false };

    /** The name a temporary file for `target` starts with; what follows is temporaryNameLength
        characters that make it unique.
    */
    juce::String getTemporaryPrefix (const juce::File& target)
    {
        return "." + target.getFileName() + ".";
    }

#if JUCE_WINDOWS
    constexpr int temporaryNameLength = 16;

    bool isTemporarySuffix (const juce::String& suffix)
    {
        return suffix.length() == temporaryNameLength && suffix.containsOnly ("0123456789abcdef");
    }
#else
    // What mkostemp puts in place of its XXXXXX: letters and digits.
    constexpr int temporaryNameLength = 6;

    bool isTemporarySuffix (const juce::String& suffix)
    {
        return suffix.length() == temporaryNameLength
               && suffix.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    }
#endif
} // namespace

void DurableFile::failFolderSyncsForTesting (bool shouldFail)
{
    folderSyncsFail = shouldFail;
}

#if JUCE_WINDOWS
namespace
{
    /** Antivirus scanners, indexers and backup tools open a file for a moment without letting
        others delete or replace it; a rename over it then fails at once. They let go within
        moments, so the rename is tried again for up to about a second before the write fails.
    */
    bool moveOver (const juce::String& from, const juce::String& to)
    {
        constexpr int maxWaitMs = 1000;
        int waitedMs = 0;
        int pauseMs = 10;

        for (;;)
        {
            if (MoveFileExW (from.toWideCharPointer(), to.toWideCharPointer(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                return true;

            const auto error = GetLastError();

            if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED && error != ERROR_LOCK_VIOLATION)
                || waitedMs >= maxWaitMs)
                return false;

            Sleep ((DWORD) pauseMs);
            waitedMs += pauseMs;
            pauseMs = juce::jmin (pauseMs * 2, 100);
        }
    }

    bool isStaleTemporary (const juce::File& file, juce::int64 minimumAgeMs)
    {
        const auto attributes = GetFileAttributesW (file.getFullPathName().toWideCharPointer());

        if (attributes == INVALID_FILE_ATTRIBUTES
            || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
            return false;

        const auto modified = file.getLastModificationTime().toMilliseconds();
        return modified > 0 && juce::Time::currentTimeMillis() - modified >= minimumAgeMs;
    }
} // namespace

// Links to settings files are a POSIX habit; on Windows the file is replaced in place.
DurableFile::Outcome DurableFile::replaceContent (const juce::File& target, const void* data, size_t numBytes)
{
    if (numBytes > (size_t) 0x7fffffff)
        return Outcome::failed;

    const auto unique = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).paddedLeft ('0', temporaryNameLength);
    const auto temporary = target.getSiblingFile (getTemporaryPrefix (target) + unique);
    const auto temporaryPath = temporary.getFullPathName();

    auto handle = CreateFileW (temporaryPath.toWideCharPointer(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);

    if (handle == INVALID_HANDLE_VALUE)
        return Outcome::failed;

    DWORD written = 0;
    auto ok = numBytes == 0 || (WriteFile (handle, data, (DWORD) numBytes, &written, nullptr) && written == (DWORD) numBytes);
    ok = ok && FlushFileBuffers (handle);
    ok = CloseHandle (handle) && ok;

    // MOVEFILE_WRITE_THROUGH returns only once the rename is on the disk: nothing is left to sync.
    ok = ok && moveOver (temporaryPath, target.getFullPathName());

    if (! ok)
    {
        DeleteFileW (temporaryPath.toWideCharPointer());
        return Outcome::failed;
    }

    return Outcome::written;
}

bool DurableFile::moveAside (const juce::File& target, const juce::String& suffix)
{
    return moveOver (target.getFullPathName(), target.getSiblingFile (target.getFileName() + suffix).getFullPathName());
}
#else
namespace
{
    bool writeAll (int fd, const char* bytes, size_t numBytes)
    {
        while (numBytes > 0)
        {
            const auto written = ::write (fd, bytes, numBytes);

            if (written < 0 && errno == EINTR)
                continue;

            // Zero bytes written counts as a failure too: it would never end.
            if (written <= 0)
                return false;

            bytes += written;
            numBytes -= (size_t) written;
        }

        return true;
    }

    bool syncFolder (const juce::File& folder)
    {
        if (folderSyncsFail)
            return false;

        const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (fd < 0)
            return false;

        // Some file systems cannot sync a folder at all; the rename is then as safe as they allow.
        const auto ok = ::fsync (fd) == 0 || errno == EINVAL;
        ::close (fd);
        return ok;
    }

    bool isOwnedByUs (const struct stat& info)
    {
        return info.st_uid == ::geteuid() || info.st_uid == 0;
    }

    /** Whether a write may follow the symbolic link `link`: only one that this user (or root)
        made, in a folder where nobody else can have swapped it for another since. A folder
        that others may write to lets them plant a link to any file of the user's, which the
        write would then replace; a sticky one keeps them from touching links they do not own,
        but only if its owner is to be trusted too.
    */
    bool isTrustedLink (const juce::File& link)
    {
        struct stat linkInfo
        {};
        struct stat folderInfo
        {};

        if (::lstat (link.getFullPathName().toRawUTF8(), &linkInfo) != 0
            || ::stat (link.getParentDirectory().getFullPathName().toRawUTF8(), &folderInfo) != 0)
            return false;

        if (! isOwnedByUs (linkInfo))
            return false;

        const auto othersMayWrite = (folderInfo.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        return ! othersMayWrite || ((folderInfo.st_mode & S_ISVTX) != 0 && isOwnedByUs (folderInfo));
    }

    /** The file that a write to `target` replaces: `target` itself, or the file a symbolic link
        at `target` ends at (even if that does not exist yet); no file for a loop of links or a
        link that is not to be trusted.
    */
    juce::File resolveLinks (const juce::File& target)
    {
        auto current = target;

        // A chain of links is followed link by link; a loop ends in an unwritable name.
        for (int hop = 0; hop < 32; ++hop)
        {
            struct stat info
            {};

            if (::lstat (current.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISLNK (info.st_mode))
                return current;

            if (! isTrustedLink (current))
                return {};

            char buffer[PATH_MAX];
            const auto length = ::readlink (current.getFullPathName().toRawUTF8(), buffer, sizeof (buffer) - 1);

            if (length <= 0)
                return current;

            const auto linked = juce::String::fromUTF8 (buffer, (int) length);
            current = juce::File::isAbsolutePath (linked) ? juce::File (linked)
                                                          : current.getParentDirectory().getChildFile (linked);
        }

        return {};
    }

    bool isStaleTemporary (const juce::File& file, juce::int64 minimumAgeMs)
    {
        struct stat info
        {};

        // mkostemp makes them as plain files of the writer's, readable and writable by it alone.
        if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode)
            || info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0600)
            return false;

        const auto modifiedMs = (juce::int64) info.st_mtime * 1000;
        return juce::Time::currentTimeMillis() - modifiedMs >= minimumAgeMs;
    }
} // namespace

DurableFile::Outcome DurableFile::replaceContent (const juce::File& target, const void* data, size_t numBytes)
{
    const auto destination = resolveLinks (target);

    if (destination == juce::File())
        return Outcome::failed;

    const auto folder = destination.getParentDirectory();
    auto pattern = folder.getChildFile (getTemporaryPrefix (destination) + juce::String::repeatedString ("X", temporaryNameLength))
                       .getFullPathName()
                       .toStdString();

    // mkostemp creates the file for its owner only (0600), and only as a new file (O_EXCL): a
    // link planted under its name is never followed.
    const auto fd = ::mkostemp (pattern.data(), O_CLOEXEC);

    if (fd < 0)
        return Outcome::failed;

    auto ok = writeAll (fd, static_cast<const char*> (data), numBytes);
    ok = ok && ::fsync (fd) == 0;
    ok = (::close (fd) == 0) && ok;
    ok = ok && ::rename (pattern.c_str(), destination.getFullPathName().toRawUTF8()) == 0;

    if (! ok)
    {
        ::unlink (pattern.c_str());
        return Outcome::failed;
    }

    // The new content is in place whatever the sync says; only its surviving a power cut is in
    // doubt, and a caller that took the write for failed would undo a choice the user made.
    return syncFolder (folder) ? Outcome::written : Outcome::writtenNotDurable;
}

bool DurableFile::moveAside (const juce::File& target, const juce::String& suffix)
{
    const auto source = resolveLinks (target);

    if (source == juce::File())
        return false;

    const auto destination = source.getSiblingFile (source.getFileName() + suffix);

    if (::rename (source.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) != 0)
        return false;

    // It may have been readable by others where it was; its new name must not widen that.
    ::chmod (destination.getFullPathName().toRawUTF8(), 0600);

    // A rename that a power cut undid would only bring back the file it moved.
    syncFolder (source.getParentDirectory());
    return true;
}
#endif

int DurableFile::removeStaleTemporaryFiles (const juce::File& target, juce::int64 minimumAgeMs)
{
    const auto prefix = getTemporaryPrefix (target);
    int removed = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (target.getParentDirectory(), false, prefix + "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        const auto name = file.getFileName();

        if (name.startsWith (prefix) && isTemporarySuffix (name.substring (prefix.length()))
            && isStaleTemporary (file, minimumAgeMs) && file.deleteFile())
            ++removed;
    }

    return removed;
}
} // namespace malvex
