#include "SostraKit.h"

#include "ServiceAddress.h"
#include "SostraBuildConfig.h"
#include "SostraIdentity.h"

malvex::SettingsStore SostraKit::openSettings()
{
    return malvex::SettingsStore (SOSTRA_SETTINGS_PATH);
}

malvex::UpdateChecker::Config SostraKit::makeUpdateCheckerConfig()
{
    malvex::UpdateChecker::Config config;
    config.productSlug = SOSTRA_PRODUCT_SLUG;
    config.productName = SOSTRA_PRODUCT_NAME;
    config.productVersion = SOSTRA_VERSION_TEXT;
    config.feedUrl = ServiceAddress::getUrl (SOSTRA_UPDATE_FEED_PATH);
    config.settingsPath = SOSTRA_SETTINGS_PATH;
    // A feed on this machine (the tests', a developer's) changes its answer at will.
    config.askFeedEveryTime = SOSTRA_SERVICES_FOR_TESTS;
    return config;
}

malvex::TelemetryClient::Config SostraKit::makeTelemetryConfig (juce::AudioProcessor::WrapperType wrapperType)
{
    malvex::TelemetryClient::Config config;
    config.productSlug = SOSTRA_PRODUCT_SLUG;
    config.productName = SOSTRA_PRODUCT_NAME;
    config.productVersion = SOSTRA_VERSION_TEXT;
    config.endpointUrl = ServiceAddress::getUrl ("/api/telemetry/heartbeat");
    config.settingsPath = SOSTRA_SETTINGS_PATH;
    config.pluginFormat = pluginFormatName (wrapperType);
    config.consentVersion = SOSTRA_CONSENT_VERSION;
    config.welcomeVersion = SOSTRA_WELCOME_VERSION;
    config.internalBuild = false;
    config.startupDelayMs = 15000;
    config.requestTimeoutMs = 10000;
    return config;
}

malvex::SupportDialog::Config SostraKit::makeSupportDialogConfig (juce::AudioProcessor::WrapperType wrapperType)
{
    malvex::SupportDialog::Config config;
    config.productSlug = SOSTRA_PRODUCT_SLUG;
    config.productName = SOSTRA_PRODUCT_NAME;
    config.productVersion = SOSTRA_VERSION_TEXT;
    config.pluginFormat = pluginFormatName (wrapperType);
    config.includeProjectLabel = "Include current plugin state as project JSON";
    config.endpointUrl = ServiceAddress::getUrl ("/api/plugin-support");
    return config;
}

malvex::WelcomeDialog::Config SostraKit::makeWelcomeDialogConfig()
{
    malvex::WelcomeDialog::Config config;
    config.description = "Sostra holds matching MIDI notes across loop restarts.";
    config.termsUrl = SOSTRA_WEBSITE_URL "/terms";
    return config;
}

juce::String SostraKit::pluginFormatName (juce::AudioProcessor::WrapperType wrapperType)
{
    using Processor = juce::AudioProcessor;

    switch (wrapperType)
    {
        case Processor::wrapperType_VST:
            return "vst";
        case Processor::wrapperType_VST3:
            return "vst3";
        case Processor::wrapperType_AudioUnit:
            return "au";
        case Processor::wrapperType_AudioUnitv3:
            return "auv3";
        case Processor::wrapperType_AAX:
            return "aax";
        case Processor::wrapperType_Standalone:
            return "standalone";
        case Processor::wrapperType_Unity:
            return "unity";
        case Processor::wrapperType_LV2:
            return "lv2";
        case Processor::wrapperType_Undefined:
            break;
    }

    return "unknown";
}
