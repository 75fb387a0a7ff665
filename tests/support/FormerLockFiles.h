#pragma once

// The named lock that earlier releases take around settings operations leaves a file per
// settings path in the system's shared temporary folder, which nothing ever removes (a lock
// file removed while another process waits on it would let two holders in). Tests make
// settings paths by the hundred, each run under a new home: they remove what they made.
// Written with JUCE alone, as the test programs that build the kit's classes under a namespace
// of their own use it too; the kit's tests check that it names the kit's own file.

#include <juce_core/juce_core.h>

namespace sostra_tests
{
/** The file that the named lock of a settings file lives in (none on Windows, where it is a mutex). */
inline juce::File getFormerLockFile (const juce::File& settingsFile)
{
#if JUCE_WINDOWS
    juce::ignoreUnused (settingsFile);
    return {};
#else
    juce::File folder ("/var/tmp");

    if (! folder.isDirectory())
        folder = juce::File ("/tmp");

    return folder.getChildFile ("malvex-settings-" + juce::String::toHexString (settingsFile.hashCode64()));
#endif
}

/** Removes the lock files of every settings file that the folder, or a folder in it, could hold. */
inline void removeFormerLockFiles (const juce::File& root)
{
#if ! JUCE_WINDOWS
    if (! root.isDirectory())
        return;

    getFormerLockFile (root.getChildFile ("settings.json")).deleteFile();

    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findDirectories))
        getFormerLockFile (entry.getFile().getChildFile ("settings.json")).deleteFile();
#else
    juce::ignoreUnused (root);
#endif
}
} // namespace sostra_tests
