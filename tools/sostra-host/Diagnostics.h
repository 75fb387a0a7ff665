#pragma once

#include <juce_core/juce_core.h>

/**
    How sostra-host reports: one line on standard error, and an exit status a script can tell
    apart. A command line that cannot be read is a usage error (status 2); a run that was read
    but could not be done fails (status 1).
*/
namespace diagnostics
{
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

/** Prints "sostra-host: error: <message>" and returns exitFailure. */
int fail (const juce::String& message);

/** Prints "sostra-host: error: <message>" and returns exitUsage. */
int refuseUsage (const juce::String& message);

/** Prints "sostra-host: warning: <message>". */
void warn (const juce::String& message);
} // namespace diagnostics
