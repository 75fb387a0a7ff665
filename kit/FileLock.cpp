#include "FileLock.h"

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace malvex
{
FileLock::FileLock (juce::File lockFile)
    : file (std::move (lockFile))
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
    auto h = CreateFileW (file.getFullPathName().toWideCharPointer(),
                          GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr,
                          OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                          nullptr);

    if (h == INVALID_HANDLE_VALUE)
        return false;

    handle = h;
    return true;
}

bool FileLock::tryLock()
{
    OVERLAPPED where {};
    return LockFileEx ((HANDLE) handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where) != 0;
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

    int fd = -1;

    do
        fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);

    if (fd < 0)
        return false;

    descriptor = fd;
    return true;
}

bool FileLock::tryLock()
{
    int result = -1;

    do
        result = flock (descriptor, LOCK_EX | LOCK_NB);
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
