#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace malvex
{
/**
    Names one product's settings file, <application data>/<settings path>/settings.json, and
    reads and writes its sections.

    Every plug-in instance in every host process of the user shares the file, so each operation
    holds a process-wide mutex and then a named inter-process lock for its whole read or
    read-modify-write, and each write replaces the file atomically through a temporary file.
    Nothing is cached: a store holds only its path and is cheap to build for each operation.

    No operation waits for the locks longer than `lockWaitMs`; one that cannot have them in time
    fails like any other settings failure (reads see nothing, writes return false). A file that
    exists but cannot be read is never written over, and one that is damaged is copied to
    settings.json.corrupt before the first write replaces it.

    Never call it from the audio thread.
*/
class SettingsStore
{
public:
    /** A store for the settings path, e.g. "MALVEX/Sostra"; slashes and backslashes both
        separate folders and empty segments are skipped. An empty path makes every operation a
        no-op.
    */
    explicit SettingsStore (juce::String settingsPath);

    /** The settings.json this store names. */
    juce::File getSettingsFile() const;

    /** The section's object, or a void var if the file has no object under that name. */
    juce::var getSection (const juce::String& name) const;

    /** The section's member if it is a number, otherwise the fallback. */
    double getNumber (const juce::String& section, const juce::String& key, double fallback) const;

    /** Replaces a whole section; the value must be an object. True when the file was written. */
    bool setSection (const juce::String& name, const juce::var& value) const;

    /** Sets one member of a section, creating the section if needed. True when the file was written. */
    bool setValue (const juce::String& section, const juce::String& key, const juce::var& value) const;

    /** Works out a section's new content from its current one, with both locks held from the
        read to the write, so no other thread or process can change the section in between.

        `change` receives the section's current object (or a void var when there is none) and
        returns the object to store, or anything else to leave the file as it is. It runs with
        the locks held: keep it short, and never use a SettingsStore inside it. True when the
        file was written.
    */
    bool updateSection (const juce::String& name, const std::function<juce::var (const juce::var& current)>& change) const;

    /** The longest any operation waits for the locks, in milliseconds. */
    static constexpr int lockWaitMs = 3000;

    /** The inter-process lock's name for a settings file: "malvex-settings-" and the lower-case
        hex of the file path's 64-bit hash.
    */
    static juce::String getLockName (const juce::File& settingsFile);

private:
    juce::String settingsPath;
};
} // namespace malvex
