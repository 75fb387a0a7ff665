// Writes an LV2 bundle's Turtle files with JUCE's own manifest writer, which builds an instance of
// the plug-in to describe it. That instance must not read or write the settings of whoever runs
// the build, so the writer runs with a home folder of the build's own.
//
// Then it corrects two things in the writer's dsp.ttl. The writer names the maker's website and
// e-mail address even when they are empty, as <>, which a Turtle reader resolves to the address of
// dsp.ttl itself: hosts would show the file as the maker's address, so those statements go. And
// it declares every plug-in that is not a synth a plain lv2:Plugin; a MIDI effect is declared an
// lv2:MIDIPlugin too, so that hosts can file it with the MIDI effects.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#ifndef JucePlugin_IsMidiEffect
#error "JucePlugin_IsMidiEffect must be defined from the plug-in's settings"
#endif

int juceLv2ManifestWriterMain (int argc, const char** argv);

namespace
{
bool fail (const std::filesystem::path& file, const std::string& why)
{
    std::cerr << "lv2-manifest: " << file.string() << ": " << why << std::endl;
    return false;
}

/** True for a statement such as "foaf:mbox <> ;": a property whose only value is the empty address. */
bool namesTheEmptyAddress (std::string line)
{
    while (! line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == ';'))
        line.pop_back();

    const std::string emptyAddress = " <>";
    return line.size() > emptyAddress.size()
           && line.compare (line.size() - emptyAddress.size(), emptyAddress.size(), emptyAddress) == 0;
}

bool correctDspTtl (const std::filesystem::path& file)
{
    std::ifstream in (file);

    if (! in)
        return fail (file, "cannot be read");

    std::string text, line;
    int classLines = 0;

    while (std::getline (in, line))
    {
        if (namesTheEmptyAddress (line))
            continue;

        if (line == "\ta lv2:Plugin ;")
        {
            ++classLines;

            if (JucePlugin_IsMidiEffect)
                line = "\ta lv2:Plugin , lv2:MIDIPlugin ;";
        }

        text += line + '\n';
    }

    // Anything else means the writer has changed, and what it writes needs a fresh look.
    if (classLines != 1)
        return fail (file, "the plug-in's class statement was not found once (" + std::to_string (classLines) + " times)");

    if (text.find ("<>") != std::string::npos)
        return fail (file, "an empty address remains");

    in.close();
    std::ofstream out (file, std::ios::trunc);
    out << text;
    out.close();
    return out ? true : fail (file, "cannot be written");
}
} // namespace

int main (int argc, const char** argv)
{
    const std::string home = SOSTRA_LV2_MANIFEST_HOME;
    setenv ("HOME", home.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);

    if (const auto result = juceLv2ManifestWriterMain (argc, argv); result != 0)
        return result;

    // The writer puts its files beside the library it describes.
    const auto library = std::filesystem::absolute (argv[1]);
    return correctDspTtl (library.parent_path() / "dsp.ttl") ? 0 : 1;
}
