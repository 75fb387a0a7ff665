#pragma once

#include "SettingsStore.h"
#include "SupportDialog.h"
#include "TelemetryClient.h"
#include "UpdateChecker.h"
#include "WelcomeDialog.h"

#include <juce_audio_processors/juce_audio_processors.h>

/**
    The maker's kit as Sostra uses it: the one place that turns the product's identity (its names,
    version, settings folder, consent and welcome versions, and the services' addresses of this
    build) into the construction record of each kit object, and opens the product's settings file.

    The processor builds its update checker and telemetry client from here, the editor its dialogs,
    so that no two of them can disagree about what the product is called or where it keeps its
    settings.
*/
class SostraKit final
{
public:
    /** The settings file every instance shares, below the user's application-data folder. */
    static malvex::SettingsStore openSettings();

    /** The update check of the running version against the maker's feed. */
    static malvex::UpdateChecker::Config makeUpdateCheckerConfig();

    /** The usage pings and consent of an instance that a host loaded as `wrapperType`. */
    static malvex::TelemetryClient::Config makeTelemetryConfig (juce::AudioProcessor::WrapperType wrapperType);

    /** The contact form of an instance that a host loaded as `wrapperType`. */
    static malvex::SupportDialog::Config makeSupportDialogConfig (juce::AudioProcessor::WrapperType wrapperType);

    /** The first-run welcome. */
    static malvex::WelcomeDialog::Config makeWelcomeDialogConfig();

    /** The word the usage ping and the support request use for the plug-in format a host loaded
        an instance as.
    */
    static juce::String pluginFormatName (juce::AudioProcessor::WrapperType wrapperType);

    SostraKit() = delete;
};
