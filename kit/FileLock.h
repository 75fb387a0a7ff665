#pragma once

#include <juce_core/juce_core.h>

namespace malvex
{
/**
    A lock on a lock file, held from enter() to exit() or destruction.

    An exclusive lock excludes every other holder of a lock on the same file: other processes,
    other threads, and other modules of this process (a host that loads two builds of the
    plug-in gets two copies of every static, but both open the same file); a shared one excludes
    only exclusive holders. On POSIX it is an flock() on the file's own open description; on
    Windows a LockFileEx() on its own handle.

    The file is opened for reading and writing, and created if need be; one that this user may
    only read (a read-only folder or file system, a read-only lock file) is opened for reading
    alone, which is enough to lock it (over NFS, only to lock it shared). A lock file that cannot be opened, or that is not a
    regular file, is a lock that cannot be had: enter() then returns false and nothing is
    assumed to be held. The file is never followed through a symbolic link, is created readable
    by its owner only, and is never inherited by a child.
*/
class FileLock
{
public:
    /** Whether other holders may share the lock. */
    enum class Kind
    {
        exclusive, ///< for changing what the lock guards: no other holder at all
        shared     ///< for reading it: other shared holders, but no exclusive one
    };

    /** A lock on the given file; nothing is opened until enter(). */
    explicit FileLock (juce::File lockFile, Kind kind = Kind::exclusive);

    /** Lets go of the lock if it is held. */
    ~FileLock();

    /** Waits at most timeoutMs (0: only tries) for the lock. True when it is held. */
    bool enter (int timeoutMs);

    /** Lets go of the lock and closes the file. */
    void exit();

private:
    bool open();
    bool tryLock();
    void close();

    juce::File file;
    Kind kind;
    bool held = false;

#if JUCE_WINDOWS
    void* handle = nullptr;
#else
    int descriptor = -1;
#endif

    JUCE_DECLARE_NON_COPYABLE (FileLock)
};
} // namespace malvex
