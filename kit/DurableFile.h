#pragma once

#include <juce_core/juce_core.h>

namespace malvex
{
/**
    Replaces a small file's whole content so that, whatever happens, the file holds either all
    of its old bytes or all of the new ones.

    The new bytes go to a temporary file beside the target with every write checked, are flushed
    to the disk, and only then is the temporary file renamed over the target (on POSIX the
    folder is synced as well, so the rename itself survives a power cut). A full disk, a file
    size limit or any other failure before the rename leaves the target as it was and the
    temporary file removed. On Windows a rename that another program's open handle holds up
    (an antivirus or indexer reading the target) is tried again for up to about a second.

    A target that is a symbolic link is written through: the link's final target is replaced
    and the link stays, but only a link of this user's (or root's) in a folder that no other
    user can write to, or in a sticky folder of this user's (or root's), where others cannot
    replace it: any other link could have been planted to aim the write at a file of the
    user's, and then nothing is written. New files are readable and writable by their owner
    only.
*/
struct DurableFile
{
    /** How a replacement went. */
    enum class Outcome
    {
        failed,           ///< the target is as it was
        written,          ///< the new bytes are the target's content, and on the disk
        writtenNotDurable ///< the new bytes are the target's content, but the folder could not be
                          ///< synced: a power cut soon could still bring back the old content
    };

    /** Writes the bytes as the file's whole content. */
    static Outcome replaceContent (const juce::File& target, const void* data, size_t numBytes);

    /** Renames the file that a write to `target` would replace (`target` itself, or the file a
        trusted symbolic link at `target` ends at) to its own name followed by `suffix`, in its
        own folder, replacing whatever had that name; a link stays as it is. Nothing is read or
        copied, so a file of any size moves at once. The moved file is made its owner's alone.
        True when it was moved.
    */
    static bool moveAside (const juce::File& target, const juce::String& suffix);

    /** True when the outcome left the new bytes as the target's content. */
    static bool isInPlace (Outcome outcome) { return outcome != Outcome::failed; }

    /** Removes temporary files that writes to `target` left beside it when they were cut short
        (a crash, a power cut): only regular files of this user named as replaceContent names
        them, untouched for at least `minimumAgeMs`. The caller must make sure that no write to
        `target` is under way. Returns how many were removed.
    */
    static int removeStaleTemporaryFiles (const juce::File& target, juce::int64 minimumAgeMs);

    /** Makes every folder sync fail, as some file systems do, so that tests can see what a
        write reports then. Never set in the product.
    */
    static void failFolderSyncsForTesting (bool shouldFail);
};
} // namespace malvex
