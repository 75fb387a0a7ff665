#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace malvex
{
/**
    Names one product's settings file, <application data>/<settings path>/settings.json, and
    reads and writes its sections.

    Every plug-in instance in every host process of the user shares the file, so each operation
    holds a process-wide mutex and then the settings folder's lock file (settings.lock, which
    also keeps apart two builds of the plug-in loaded into one host) for its whole read or
    read-modify-write: shared by reads, exclusive for writes. The named inter-process lock of
    earlier releases is taken last, so that they keep out too; it is only ever waited for while
    a process of this user holds it (see FormerLock). Reading needs no write access:
    in a read-only folder the lock file is locked through a read-only handle, or, where none
    exists and none can be made, the file is read without it (no writer can be at work there).

    Each write replaces the file through a checked, flushed temporary file (see DurableFile): a
    full disk leaves the old content in force and the write returns false. A write returns true
    once its content is in place, even if the folder could not then be synced. Temporary files
    that a crash left behind are removed by a later write. Nothing is cached: a store holds
    only its path and is cheap to build for each operation.

    No operation waits for the locks longer than its lock wait (on the message thread, never
    longer than messageThreadLockWaitMs); one that cannot have them in time
    fails like any other settings failure (reads say the file is unavailable, writes return
    false). Only a file or folder that is known not to exist reads as absent: one that could not
    even be looked at is unavailable. A file that exists but cannot be read is never written
    over, nor is one whose "schema" is newer than this code's (it is still read); one that is
    damaged is moved aside to settings.json.corrupt (beside the file a link leads to) before the
    first write replaces it.

    The files are readable by their owner only, and on POSIX the folders the store makes are
    its owner's alone, whatever the umask. A settings.json that is a symbolic link is written
    through, unless another user made it or could have planted it (a folder that others may
    write to): then the write fails.

    Never call it from the audio thread.
*/
class SettingsStore
{
public:
    /** A store for the settings path, e.g. "MALVEX/Sostra"; slashes and backslashes both
        separate folders and empty segments are skipped. An empty path makes every operation a
        no-op.
    */
    explicit SettingsStore (juce::String settingsPath, int lockWaitMs = defaultLockWaitMs);

    /** The settings.json this store names. */
    juce::File getSettingsFile() const;

    /** What a read found out about a section. */
    enum class ReadStatus
    {
        found,      ///< the file holds an object under that name
        absent,     ///< the file, or the section in it, does not exist (or is damaged)
        unavailable ///< the file could not be looked at or read: its content, and so the answer, is unknown
    };

    /** A section's object and whether it could be read. */
    struct Section
    {
        ReadStatus status = ReadStatus::absent;
        juce::var value; ///< the object when found, otherwise void
    };

    /** Reads a section, telling a missing section from a file that could not be read. */
    Section readSection (const juce::String& name) const;

    /** The section's object, or a void var if the file has no object under that name or could
        not be read.
    */
    juce::var getSection (const juce::String& name) const;

    /** The section's member if it is a number, otherwise the fallback. */
    double getNumber (const juce::String& section, const juce::String& key, double fallback) const;

    /** Replaces a whole section; the value must be an object. True when the file was written
        (its new content is in place).
    */
    bool setSection (const juce::String& name, const juce::var& value) const;

    /** Sets one member of a section, creating the section if needed. True when the file was written. */
    bool setValue (const juce::String& section, const juce::String& key, const juce::var& value) const;

    /** Works out a section's new content from its current one, with both locks held from the
        read to the write, so no other thread or process can change the section in between.

        `change` receives the section's current object (or a void var when there is none) and
        returns the object to store, or anything else to leave the file as it is. It runs with
        the locks held: keep it short, and never use a SettingsStore inside it. True when the
        file was written; `change` is called only when the section could be read.
    */
    bool updateSection (const juce::String& name, const std::function<juce::var (const juce::var& current)>& change) const;

    /** The longest an operation waits for the locks by default, in milliseconds. */
    static constexpr int defaultLockWaitMs = 3000;

    /** The longest any operation on the message thread waits for the locks, whatever the store
        was given: the lock is only ever held for one small read or write by this user's own
        programs, and the host's windows stay still for as long as the message thread waits.
    */
    static constexpr int messageThreadLockWaitMs = 250;

    /** The lock wait for a background thread that has been asked to stop: short enough that
        a few last operations stay well inside the time its owner waits for it.
    */
    static constexpr int stoppingLockWaitMs = 250;

    /** A store for a background thread's settings operations: once the thread has been asked to
        stop, its waits are the short stoppingLockWaitMs, so that its last operations fit inside
        its owner's wait for it.
    */
    static SettingsStore forThread (juce::String settingsPath, const juce::Thread& thread);

    /** The lock file beside a settings file. */
    static juce::File getLockFile (const juce::File& settingsFile);

    /** The name of the inter-process lock that earlier releases take for a settings file:
        "malvex-settings-" and the lower-case hex of the file path's 64-bit hash.
    */
    static juce::String getLockName (const juce::File& settingsFile);

private:
    juce::String settingsPath;
    int lockWaitMs;
};
} // namespace malvex
