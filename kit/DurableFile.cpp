#include "DurableFile.h"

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
#if JUCE_WINDOWS
// Links to settings files are a POSIX habit; on Windows the file is replaced in place.
bool DurableFile::replaceContent (const juce::File& target, const void* data, size_t numBytes)
{
    if (numBytes > (size_t) 0x7fffffff)
        return false;

    const auto temporary = target.getSiblingFile ("." + target.getFileName() + "."
                                                  + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    const auto temporaryPath = temporary.getFullPathName();

    auto handle = CreateFileW (temporaryPath.toWideCharPointer(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);

    if (handle == INVALID_HANDLE_VALUE)
        return false;

    DWORD written = 0;
    auto ok = numBytes == 0 || (WriteFile (handle, data, (DWORD) numBytes, &written, nullptr) && written == (DWORD) numBytes);
    ok = ok && FlushFileBuffers (handle);
    ok = CloseHandle (handle) && ok;

    ok = ok && MoveFileExW (temporaryPath.toWideCharPointer(), target.getFullPathName().toWideCharPointer(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);

    if (! ok)
        DeleteFileW (temporaryPath.toWideCharPointer());

    return ok;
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
        const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (fd < 0)
            return false;

        // Some file systems cannot sync a folder at all; the rename is then as safe as they allow.
        const auto ok = ::fsync (fd) == 0 || errno == EINVAL;
        ::close (fd);
        return ok;
    }

    /** The file that a write to `target` replaces: `target` itself, or the file a symbolic link
        at `target` ends at (even if that does not exist yet); no file for a loop of links.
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
} // namespace

bool DurableFile::replaceContent (const juce::File& target, const void* data, size_t numBytes)
{
    const auto destination = resolveLinks (target);

    if (destination == juce::File())
        return false;

    const auto folder = destination.getParentDirectory();
    auto pattern = folder.getChildFile ("." + destination.getFileName() + ".XXXXXX").getFullPathName().toStdString();

    // mkostemp creates the file for its owner only (0600).
    const auto fd = ::mkostemp (pattern.data(), O_CLOEXEC);

    if (fd < 0)
        return false;

    auto ok = writeAll (fd, static_cast<const char*> (data), numBytes);
    ok = ok && ::fsync (fd) == 0;
    ok = (::close (fd) == 0) && ok;
    ok = ok && ::rename (pattern.c_str(), destination.getFullPathName().toRawUTF8()) == 0;

    if (! ok)
    {
        ::unlink (pattern.c_str());
        return false;
    }

    return syncFolder (folder);
}
#endif
} // namespace malvex
