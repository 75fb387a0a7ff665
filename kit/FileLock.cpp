#include "FileLock.h"

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace malvex
{
FileLock::FileLock (juce::File lockFile, Kind lockKind)
    : file (std::move (lockFile)),
      kind (lockKind)
{
}

FileLock::~FileLock()
{
    exit();
}

bool FileLock::enter (int timeoutMs)
{
    if (held)
        return true;

    if (! open())
        return false;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    int pauseMs = 1;

    // Neither flock() nor LockFileEx() can wait with a bound, so a busy lock is polled; the
    // pause grows so that a long wait costs little, and stays short because the lock is only
    // ever held for one read or write of a small file.
    for (;;)
    {
        if (tryLock())
            return held = true;

        const auto now = juce::Time::getMillisecondCounter();

        if ((juce::int32) (deadline - now) <= 0)
            break;

        juce::Thread::sleep (juce::jmin (pauseMs, (int) (deadline - now)));
        pauseMs = juce::jmin (pauseMs * 2, 16);
    }

    close();
    return false;
}

void FileLock::exit()
{
    // Closing the file ends the lock with it.
    close();
    held = false;
}

#if JUCE_WINDOWS
bool FileLock::open()
{
    if (handle != nullptr)
        return true;

    // Others may open the file while it is locked (they wait in LockFileEx), and delete it;
    // a reparse point is opened as itself, never followed.
    const auto openWith = [this] (DWORD access, DWORD disposition) {
        return CreateFileW (file.getFullPathName().toWideCharPointer(),
                            access,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr,
                            disposition,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr);
    };

    auto h = openWith (GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);

    // LockFileEx needs only read access: a lock file this user may not write is still a lock.
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        h = openWith (GENERIC_READ, OPEN_EXISTING);

    if (h == INVALID_HANDLE_VALUE)
        return false;

    // Opened for reading, a folder in the file's place would lock too; it is no lock file.
    BY_HANDLE_FILE_INFORMATION info {};

    if (! GetFileInformationByHandle (h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    {
        CloseHandle (h);
        return false;
    }

    handle = h;
    return true;
}

bool FileLock::tryLock()
{
    OVERLAPPED where {};
    const DWORD flags = (kind == Kind::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY;
    return LockFileEx ((HANDLE) handle, flags, 0, 1, 0, &where) != 0;
}

void FileLock::close()
{
    if (handle == nullptr)
        return;

    if (held)
    {
        OVERLAPPED where {};
        UnlockFileEx ((HANDLE) handle, 0, 1, 0, &where);
    }

    CloseHandle ((HANDLE) handle);
    handle = nullptr;
}
#else
bool FileLock::open()
{
    if (descriptor >= 0)
        return true;

    const auto openWith = [this] (int flags) {
        int fd = -1;

        do
            fd = ::open (file.getFullPathName().toRawUTF8(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
        while (fd < 0 && errno == EINTR);

        return fd;
    };

    auto fd = openWith (O_RDWR | O_CREAT);

    // flock() needs no write access: a lock file this user may only read (a read-only folder
    // or file system, a file made read-only) is still a lock. Opened for writing it would fail
    // every read of the settings for want of a right that reading does not need.
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        fd = openWith (O_RDONLY);

    if (fd < 0)
        return false;

    // Opened for reading, a folder in the file's place would lock too; it is no lock file.
    struct stat info
    {};

    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        return false;
    }

    descriptor = fd;
    return true;
}

bool FileLock::tryLock()
{
    int result = -1;

    do
        result = flock (descriptor, (kind == Kind::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    while (result != 0 && errno == EINTR);

    return result == 0;
}

void FileLock::close()
{
    if (descriptor < 0)
        return;

    ::close (descriptor);
    descriptor = -1;
}
#endif
} // namespace malvex
