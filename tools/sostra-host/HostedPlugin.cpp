#include "HostedPlugin.h"

#if JUCE_PLUGINHOST_LV2
#include <lilv/lilv/lilv.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#endif

#if JUCE_PLUGINHOST_LV2
namespace
{
/** A world of lilv's own, apart from JUCE's, to read a bundle's Turtle before JUCE loads it. */
struct LilvReader
{
    LilvReader() : world (lilv_world_new()) {}
    ~LilvReader() { lilv_world_free (world); }

    LilvReader (const LilvReader&) = delete;
    LilvReader& operator= (const LilvReader&) = delete;

    LilvWorld* world;
};

/** The plug-in an LV2 bundle folder describes, as its Turtle says. */
struct Lv2Identity
{
    juce::String uri, version;
};

/** Reads the bundle's Turtle for the plug-in's URI (empty when it names none) and release.
    JUCE's LV2 hosting finds plug-ins by URI (handed a folder it takes the path for a URI first,
    and complains), and it does not report the release a plug-in declares.
*/
Lv2Identity readLv2Identity (const juce::File& bundle)
{
    LilvReader reader;
    const auto folder = juce::File::addTrailingSeparator (bundle.getFullPathName());
    auto* bundleUri = lilv_new_file_uri (reader.world, nullptr, folder.toRawUTF8());
    lilv_world_load_bundle (reader.world, bundleUri);

    Lv2Identity identity;
    const auto* plugins = lilv_world_get_all_plugins (reader.world);

    LILV_FOREACH (plugins, i, plugins)
    {
        const auto* plugin = lilv_plugins_get (plugins, i);

        if (! lilv_node_equals (lilv_plugin_get_bundle_uri (plugin), bundleUri))
            continue;

        identity.uri = juce::String::fromUTF8 (lilv_node_as_uri (lilv_plugin_get_uri (plugin)));

        // doap:release [ doap:revision "1.0.0" ]
        auto* release = lilv_new_uri (reader.world, "http://usefulinc.com/ns/doap#release");
        auto* revision = lilv_new_uri (reader.world, "http://usefulinc.com/ns/doap#revision");

        if (auto* releases = lilv_plugin_get_value (plugin, release))
        {
            LILV_FOREACH (nodes, r, releases)
            {
                if (auto* value = lilv_world_get (reader.world, lilv_nodes_get (releases, r), revision, nullptr))
                {
                    identity.version = juce::String::fromUTF8 (lilv_node_as_string (value));
                    lilv_node_free (value);
                    break;
                }
            }

            lilv_nodes_free (releases);
        }

        lilv_node_free (revision);
        lilv_node_free (release);
        break;
    }

    lilv_node_free (bundleUri);
    return identity;
}

/** Another bundle in the folders JUCE's LV2 hosting reads on its own that declares the same
    plug-in URI, or none. lilv keeps the first plug-in it finds under a URI, so with such a copy a
    host asking for the URI gets that copy, not the bundle it was given.
*/
juce::File findOtherCopy (const juce::FileSearchPath& defaultFolders, const juce::File& bundle, const juce::String& uri)
{
    std::error_code error;

    for (int i = 0; i < defaultFolders.getNumPaths(); ++i)
    {
        // lilv reads the bundles directly inside each folder of its path, and no deeper.
        for (const auto& entry : juce::RangedDirectoryIterator (defaultFolders[i], false, "*", juce::File::findDirectories))
        {
            const auto candidate = entry.getFile();

            if (std::filesystem::equivalent (candidate.getFullPathName().toStdString(), bundle.getFullPathName().toStdString(), error))
                continue;

            // Most bundles are someone else's: their manifest does not even mention the URI.
            if (! candidate.getChildFile ("manifest.ttl").loadFileAsString().contains (uri))
                continue;

            if (readLv2Identity (candidate).uri == uri)
                return candidate;
        }
    }

    return {};
}

/** A URID map for reading a state: any consistent numbering will do. */
struct UridMap
{
    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& uris = static_cast<UridMap*> (handle)->uris;
        return uris.emplace (uri, (LV2_URID) uris.size() + 1).first->second;
    }

    std::map<std::string, LV2_URID> uris;
};

/** Whether the text is an LV2 state as JUCE's LV2 hosting saves one. Read quietly: the Turtle
    reader prints its complaints ("bad verb") on standard error, and sostra-host says in one line
    what is wrong.
*/
bool isLv2State (const juce::MemoryBlock& blob)
{
    LilvReader reader;
    UridMap uris;
    LV2_URID_Map map { &uris, UridMap::map };
    const auto text = blob.toString();

    std::fflush (stderr);
    const auto savedError = dup (STDERR_FILENO);
    const auto nowhere = open ("/dev/null", O_WRONLY);
    dup2 (nowhere, STDERR_FILENO);
    close (nowhere);

    auto* state = lilv_state_new_from_string (reader.world, &map, text.toRawUTF8());

    std::fflush (stderr);
    dup2 (savedError, STDERR_FILENO);
    close (savedError);

    lilv_state_free (state);
    return state != nullptr;
}
} // namespace
#endif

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

#if JUCE_PLUGINHOST_LV2
    if (isLv2)
    {
        // As an LV2 host does: the bundle's folder is searched, then the plug-in found by its URI.
        // JUCE's LV2 hosting has read its default folders (~/.lv2 among them) already; reading one
        // of them again would make lilv warn that it reloads every plug-in there.
        if (const auto identity = readLv2Identity (bundle); identity.uri.isNotEmpty())
        {
            if (const auto other = findOtherCopy (format->getDefaultLocationsToSearch(), bundle, identity.uri); other != juce::File())
            {
                result.error = "the LV2 plug-in " + identity.uri + " is also installed at " + other.getFullPathName()
                               + ", which JUCE's LV2 hosting would load instead of " + bundle.getFullPathName()
                               + "; remove that copy (or uninstall the package that put it there) to load this one";
                return result;
            }

            if (! format->getDefaultLocationsToSearch().isFileInPath (bundle, false))
                format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);

            format->findAllTypesForFile (found, identity.uri);

            for (auto* description : found)
                if (description->version.isEmpty())
                    description->version = identity.version;
        }
    }
    else
#endif
    {
        format->findAllTypesForFile (found, bundle.getFullPathName());
    }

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

    // The format's hosting drops a state it cannot read without a word, so what the file holds is
    // checked first: a VST3 state as JUCE's hosting saves it, or an LV2 state.
    const auto isLv2 = description.pluginFormatName == "LV2";
    auto readable = false;

    if (isLv2)
    {
#if JUCE_PLUGINHOST_LV2
        readable = ! blob.isEmpty() && isLv2State (blob);
#endif
    }
    else if (auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize()))
    {
        readable = xml->hasTagName ("VST3PluginState") && xml->getChildByName ("IComponent") != nullptr;
    }

    if (! readable)
    {
        error = file.getFullPathName() + " is not a saved " + (isLv2 ? "LV2" : "VST3") + " state";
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

juce::StringArray HostedPlugin::findLoadedBinaries()
{
    juce::StringArray binaries;

#if JUCE_LINUX
    // Each mapping's file is the last field of its line, after the inode.
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/maps").loadFileAsString()))
    {
        const auto path = line.fromFirstOccurrenceOf (" /", true, false).trim();

        if (path.contains (".vst3/") || path.contains (".lv2/"))
            binaries.addIfNotAlreadyThere (path);
    }
#endif

    return binaries;
}
