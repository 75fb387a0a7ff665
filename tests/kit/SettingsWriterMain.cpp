// Writes one settings section many times, each time as a separate store operation (a whole
// read-modify-write of the file). Several of these run at once against one settings file to show
// that no process loses another's writes.
//
// Usage: sostra_settings_writer <settings path> <section> <count>
// Writes the keys "n0" ... "n<count-1>" with the values 0 ... count-1; exits 1 if any write fails.

#include "kit/SettingsStore.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: sostra_settings_writer <settings path> <section> <count>\n";
        return 2;
    }

    const auto settingsPath = juce::String::fromUTF8 (argv[1]);
    const auto section = juce::String::fromUTF8 (argv[2]);
    const auto count = juce::String (argv[3]).getIntValue();

    int failures = 0;

    for (int i = 0; i < count; ++i)
        if (! malvex::SettingsStore (settingsPath).setValue (section, "n" + juce::String (i), i))
            ++failures;

    if (failures > 0)
    {
        std::cerr << failures << " of " << count << " writes failed\n";
        return 1;
    }

    return 0;
}
