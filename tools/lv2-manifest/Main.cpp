// Writes an LV2 bundle's Turtle files with JUCE's own manifest writer, which builds an instance of
// the plug-in to describe it. That instance must not read or write the settings of whoever runs
// the build, so the writer runs with a home folder of the build's own.

#include <cstdlib>
#include <string>

int juceLv2ManifestWriterMain (int argc, const char** argv);

int main (int argc, const char** argv)
{
    const std::string home = SOSTRA_LV2_MANIFEST_HOME;
    setenv ("HOME", home.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    return juceLv2ManifestWriterMain (argc, argv);
}
