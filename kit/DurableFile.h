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
    size limit or any other failure leaves the target as it was and the temporary file removed.

    A target that is a symbolic link is written through: the link's final target is replaced
    and the link stays. New files are readable and writable by their owner only.
*/
struct DurableFile
{
    /** Writes the bytes as the file's whole content. True only when they are on the disk. */
    static bool replaceContent (const juce::File& target, const void* data, size_t numBytes);
};
} // namespace malvex
