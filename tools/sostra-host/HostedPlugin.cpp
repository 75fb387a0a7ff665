#include "HostedPlugin.h"

HostedPlugin HostedPlugin::load (const juce::File& bundle, double sampleRate, int blockSize)
{
    HostedPlugin result;

    if (! bundle.exists())
    {
        result.error = "no plug-in bundle at " + bundle.getFullPathName();
        return result;
    }

    // The bundle's ending names its format, as a DAW's plug-in folders do.
    const auto isLv2 = bundle.getFileExtension().equalsIgnoreCase (".lv2");
    std::unique_ptr<juce::AudioPluginFormat> format;

    if (isLv2)
    {
#if JUCE_PLUGINHOST_LV2
        format = std::make_unique<juce::LV2PluginFormat>();
#else
        result.error = "this build of sostra-host hosts VST3 only; LV2 is for Linux hosts";
        return result;
#endif
    }
    else
    {
        format = std::make_unique<juce::VST3PluginFormat>();
    }

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
    {
        result.error = juce::String ("no ") + (isLv2 ? "LV2" : "VST3") + " plug-in could be loaded from " + bundle.getFullPathName();
        return result;
    }

    result.description = *found.getFirst();
    juce::String instanceError;
    result.instance = format->createInstanceFromDescription (result.description, sampleRate, blockSize, instanceError);

    if (result.instance == nullptr)
        result.error = "could not instantiate " + result.description.name + ": "
                       + (instanceError.isNotEmpty() ? instanceError : juce::String ("unknown error"));

    return result;
}

juce::AudioProcessorParameter* HostedPlugin::findParameter (const juce::String& name) const
{
    if (instance == nullptr)
        return nullptr;

    for (auto* parameter : instance->getParameters())
        if (parameter->getName (128) == name)
            return parameter;

    return nullptr;
}

bool HostedPlugin::loadStateFrom (const juce::File& file)
{
    juce::MemoryBlock blob;

    if (! file.loadFileAsData (blob))
    {
        error = "cannot read state file " + file.getFullPathName();
        return false;
    }

    instance->setStateInformation (blob.getData(), (int) blob.getSize());
    return true;
}

bool HostedPlugin::saveStateTo (const juce::File& file)
{
    juce::MemoryBlock blob;
    instance->getStateInformation (blob);

    if (! file.replaceWithData (blob.getData(), blob.getSize()))
    {
        error = "cannot write state file " + file.getFullPathName();
        return false;
    }

    return true;
}
