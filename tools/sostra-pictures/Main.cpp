// sostra-pictures: draws Sostra's editor, built directly from the product code, into PNG files.
// (An editor hosted through VST3 draws into its own native window, which a host cannot capture.)
//
//   sostra-pictures <output-folder> [--scale S]...
//
// writes editor-<S>.png and editor-<S>-update.png for each scale (default 1). The update picture
// serves the processor's update feed from a loopback server, so it needs the test build, whose
// service address is on 127.0.0.1.

#include "SostraBuildConfig.h"
#include "editor/TavreloEditor.h"
#include "kit/SettingsStore.h"
#include "support/LoopbackServer.h"
#include "support/MessagePump.h"

#include <iostream>

namespace
{
    bool drawEditor (float scale, bool withUpdate, const juce::File& file)
    {
        malvex::SettingsStore ("MALVEX/Sostra").setValue ("ui", "scale", (double) scale);

        std::unique_ptr<LoopbackServer> server;

        if (withUpdate)
        {
            server = LoopbackServer::forProductServices();
            server->route ("/api/updates/sostra.json",
                           { 200, R"({"latest_version": "1.1.0", "download_url": "https://malvex.com/sostra/download", "release_notes_url": ""})" });
        }

        TavreloProcessor processor;
        pumpMessagesUntil ([&] { return ! processor.getUpdateChecker().isThreadRunning(); }, 10000);

        if (withUpdate && ! processor.getUpdateChecker().isUpdateAvailable())
        {
            std::cerr << "sostra-pictures: error: the update feed at " << SOSTRA_SERVICES_BASE_URL
                      << " could not be served (is this the test build?)" << std::endl;
            return false;
        }

        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        pumpMessages (50);
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        processor.editorBeingDeleted (editor.get());
        editor.reset();

        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;

        if (! out.openedOk() || ! png.writeImageToStream (image, out))
        {
            std::cerr << "sostra-pictures: error: cannot write " << file.getFullPathName() << std::endl;
            return false;
        }

        std::cout << file.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")" << std::endl;
        return true;
    }
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 2)
    {
        std::cerr << "usage: sostra-pictures <output-folder> [--scale S]..." << std::endl;
        return 2;
    }

    // The editor reads and writes its scale in the user's settings: use a folder of our own.
    const auto home = juce::File::createTempFile ("sostra-pictures-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    folder.createDirectory();

    juce::Array<float> scales;

    for (int i = 2; i + 1 < argc; i += 2)
        if (juce::String (argv[i]) == "--scale")
            scales.add (juce::String (argv[i + 1]).getFloatValue());

    if (scales.isEmpty())
        scales.add (1.0f);

    auto ok = true;

    for (auto scale : scales)
    {
        const auto name = "editor-" + juce::String (scale, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
        ok = drawEditor (scale, false, folder.getChildFile (name + ".png"))
             && drawEditor (scale, true, folder.getChildFile (name + "-update.png")) && ok;
    }

    home.deleteRecursively();
    return ok ? 0 : 1;
}
