#pragma once

#include "SostraIdentity.h"
#include "SostraKit.h"

// The plug-in's own settings, as every instance reads and writes them (in a test run, in the
// temporary home folder).

inline malvex::SettingsStore productSettings()
{
    return SostraKit::openSettings();
}

/** Records the user's answer to the current consent text, and that the current welcome was seen,
    as the welcome's "Continue" does; false when the settings cannot be written.
*/
inline bool recordConsent (bool on)
{
    auto telemetry = std::make_unique<juce::DynamicObject>();
    telemetry->setProperty ("telemetry_enabled", on);
    telemetry->setProperty ("consent_version", SOSTRA_CONSENT_VERSION);
    telemetry->setProperty ("welcome_version", SOSTRA_WELCOME_VERSION);
    return productSettings().setSection ("telemetry", juce::var (telemetry.release()));
}
