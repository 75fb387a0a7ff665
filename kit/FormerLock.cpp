#include "FormerLock.h"

#if ! JUCE_WINDOWS
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace malvex
{
FormerLock::FormerLock (juce::String lockName, Kind lockKind)
    : name (std::move (lockName)),
      kind (lockKind)
{
}

FormerLock::~FormerLock()
{
    exit();
}

#if JUCE_WINDOWS
bool FormerLock::enter (int timeoutMs)
{
    if (lock != nullptr)
        return true;

    auto candidate = std::make_unique<juce::InterProcessLock> (name);

    if (! candidate->enter (timeoutMs))
        return false;

    lock = std::move (candidate);
    return true;
}

void FormerLock::exit()
{
    if (lock != nullptr)
        lock->exit();

    lock.reset();
}
#else
namespace
{
    /** What stands in the way of the lock. */
    enum class Holder
    {
        none,   ///< nothing any more: try again at once
        ours,   ///< a process of this user: worth waiting for
        someone ///< another account, or a holder that cannot be told apart from one
    };

    /** A record lock over the whole file, as JUCE's InterProcessLock takes it. */
    struct flock wholeFile (short type)
    {
        struct flock range
        {};

        range.l_type = type;
        range.l_whence = SEEK_SET;
        range.l_start = 0;
        range.l_len = 0;
        return range;
    }

    // Locks owned by the open file description where the system has them: a lock that another
    // module of this process holds on the same file (an earlier release loaded into the same
    // host) then still keeps this one out, and this one's close() never ends it.
    int setLockCommand()
    {
#ifdef F_OFD_SETLK
        return F_OFD_SETLK;
#else
        return F_SETLK;
#endif
    }

    int getLockCommand()
    {
#ifdef F_OFD_GETLK
        return F_OFD_GETLK;
#else
        return F_GETLK;
#endif
    }

    Holder whoHolds (int fd, short type)
    {
        auto range = wholeFile (type);
        int result = -1;

        do
            result = ::fcntl (fd, getLockCommand(), &range);
        while (result != 0 && errno == EINTR);

        if (result != 0)
            return Holder::someone;

        if (range.l_type == F_UNLCK)
            return Holder::none;

        // Earlier releases take process-owned locks, which name their process. A lock owned by
        // an open file description names none (-1), nor does a holder in another pid namespace
        // (0): this release never waits here for one of its own (the settings folder's lock
        // file already keeps them apart), so such a holder is nobody it must wait for.
        if (range.l_pid <= 0)
            return Holder::someone;

        struct stat process
        {};

        const auto procPath = "/proc/" + juce::String ((int) range.l_pid);

        if (::stat (procPath.toRawUTF8(), &process) != 0)
            return Holder::none; // gone a moment ago, or no /proc to ask: try again

        return process.st_uid == ::geteuid() ? Holder::ours : Holder::someone;
    }
} // namespace

juce::File FormerLock::getLockFile (const juce::String& lockName)
{
    // Where JUCE's InterProcessLock keeps it on Linux.
    juce::File folder ("/var/tmp");

    if (! folder.isDirectory())
        folder = juce::File ("/tmp");

    return folder.getChildFile (lockName);
}

bool FormerLock::enter (int timeoutMs)
{
    if (descriptor >= 0)
        return true;

    const auto path = getLockFile (name).getFullPathName();
    int fd = -1;

    do
        fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);

    // One that cannot be opened for writing (another account's, or a folder that refuses new
    // files) is one that no earlier release of this user could lock either.
    if (fd < 0)
        return true;

    struct stat info
    {};

    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_uid != ::geteuid())
    {
        ::close (fd);
        return true;
    }

    // Earlier releases leave it readable by all, which is enough to lock it shared.
    if ((info.st_mode & 077) != 0)
        ::fchmod (fd, info.st_mode & 0700);

    const auto type = (short) (kind == Kind::exclusive ? F_WRLCK : F_RDLCK);
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    int pauseMs = 1;

    // fcntl() cannot wait with a bound, so a busy lock is polled, as the lock file is.
    for (;;)
    {
        auto range = wholeFile (type);
        int result = -1;

        do
            result = ::fcntl (fd, setLockCommand(), &range);
        while (result != 0 && errno == EINTR);

        if (result == 0)
        {
            descriptor = fd;
            return true;
        }

        if (errno != EACCES && errno != EAGAIN)
            break; // no record locks on this file system: nothing of ours can hold one either

        const auto holder = whoHolds (fd, type);

        if (holder == Holder::someone)
            break;

        // A holder that let go a moment ago is tried again after the shortest pause.
        if (holder == Holder::none)
            pauseMs = 1;

        const auto now = juce::Time::getMillisecondCounter();

        if ((juce::int32) (deadline - now) <= 0)
        {
            ::close (fd);
            return false;
        }

        juce::Thread::sleep (juce::jmin (pauseMs, (int) (deadline - now)));
        pauseMs = juce::jmin (pauseMs * 2, 16);
    }

    ::close (fd);
    return true;
}

void FormerLock::exit()
{
    // Closing the file ends the lock with it.
    if (descriptor >= 0)
        ::close (descriptor);

    descriptor = -1;
}
#endif
} // namespace malvex
