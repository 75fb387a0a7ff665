#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace malvex
{
/**
    The named inter-process lock that earlier releases, and the maker's other programs, take
    around each settings operation: held from enter() to exit() or destruction, so that they
    keep out while this release reads or writes.

    On Linux they take JUCE's InterProcessLock: a whole-file fcntl() record lock on
    /var/tmp/<name> (/tmp where there is no /var/tmp). That folder is everyone's and the name can
    be worked out by anyone, so another account may have made the file, or may have opened it
    while it was readable by all (as earlier releases leave it) and be holding a lock on it. The
    lock therefore only ever waits for a holder that runs as this user: a file that belongs to
    someone else, or a lock that another account holds, is passed over as if there were no lock
    at all (no earlier release of this user can be at work behind it either: it could not have
    opened such a file for writing, or would be waiting itself). The file is made, or kept,
    readable and writable by its owner alone, so that no other account can lock it from then on.

    On Windows they take JUCE's named mutex, which this is.
*/
class FormerLock
{
public:
    /** Whether other holders of this kind may share the lock. Earlier releases take it
        exclusively for reads and writes alike.
    */
    enum class Kind
    {
        exclusive,
        shared
    };

    FormerLock (juce::String lockName, Kind kind);

    /** Lets go of the lock if it is held. */
    ~FormerLock();

    /** Waits at most timeoutMs for a holder of this user to let go. True when the lock is held,
        or when nothing that could hold it for this user stands in the way (see the class note);
        false when a process of this user held it for the whole wait, or it could not be made.
    */
    bool enter (int timeoutMs);

    /** Lets go of the lock and closes its file. */
    void exit();

#if ! JUCE_WINDOWS
    /** The file that earlier releases lock under that name. */
    static juce::File getLockFile (const juce::String& lockName);
#endif

private:
    juce::String name;
    Kind kind;

#if JUCE_WINDOWS
    std::unique_ptr<juce::InterProcessLock> lock;
#else
    int descriptor = -1;
#endif

    JUCE_DECLARE_NON_COPYABLE (FormerLock)
};
} // namespace malvex
