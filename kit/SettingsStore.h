#pragma once

#include <juce_core/juce_core.h>

namespace malvex
{
/**
    Names one product's settings file, <application data>/<settings path>/settings.json, and
    reads and writes its sections.

    Every plug-in instance in every host process of the user shares the file, so each operation
    holds a process-wide mutex and then a named inter-process lock for its whole read or
    read-modify-write, and each write replaces the file atomically through a temporary file.
    Nothing is cached: a store holds only its path and is cheap to build for each operation.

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

    /** The inter-process lock's name for a settings file: "malvex-settings-" and the lower-case
        hex of the file path's 64-bit hash.
    */
    static juce::String getLockName (const juce::File& settingsFile);

private:
    juce::String settingsPath;
};
} // namespace malvex
