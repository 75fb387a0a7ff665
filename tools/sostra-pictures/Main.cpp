// sostra-pictures: draws Sostra's editor, built directly from the product code, into PNG files.
// (An editor hosted through VST3 draws into its own native window, which a host cannot capture.)
//
//   sostra-pictures <output-folder> [--scale S]...   (sostra-pictures --help)
//
// writes, for each scale (default 1), editor-<S>.png, editor-<S>-update.png and one picture per
// open dialog: -welcome, -help, -help-update, -support (editing), -support-sending,
// -support-sent and -support-error. The maker's services (the update feed and the support
// endpoint) are played by a loopback server, so it needs the test build, whose service address is
// on 127.0.0.1.

#include "SostraBuildConfig.h"
#include "ServiceAddress.h"
#include "SostraIdentity.h"
#include "SostraKit.h"
#include "TavreloEditor.h"
#include "devsupport/Clicks.h"
#include "devsupport/ComponentSearch.h"
#include "devsupport/LoopbackServer.h"
#include "devsupport/MessagePump.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

namespace
{
/** Puts the editor into the state a picture shows, as a user would get there. */
void openDialog (juce::AudioProcessorEditor& editor, const juce::String& dialog)
{
    if (dialog.startsWith ("help"))
        click (editor, [] (juce::Button& b) { return b.getButtonText() == "?"; });

    if (! dialog.startsWith ("support"))
        return;

    click (editor, [] (juce::Button& b) { return b.getName() == "Email"; });
    auto* support = findIn<malvex::SupportDialog> (editor, [] (auto&) { return true; });

    if (support == nullptr)
        return;

    juce::Array<juce::TextEditor*> inputs;

    for (auto* child : support->getChildren())
        if (auto* input = dynamic_cast<juce::TextEditor*> (child))
            inputs.add (input);

    if (inputs.size() == 2)
    {
        inputs[0]->setText ("you@example.com");
        inputs[1]->setText ("After a preset change one note did not hold across the loop point.");
    }

    if (dialog == "support")
        return;

    click (*support, [] (juce::Button& b) { return (bool) b.getProperties()["isPrimary"]; });

    if (dialog == "support-sending")
        return;

    // The click shows the progress line at once; the answer replaces it when it comes, which on a
    // slow machine (or under Wine) is after the first look.
    const auto progress = support->getStatusMessage();
    pumpMessagesUntil ([&] { return support->getStatusMessage() != progress; }, 5000);
}

bool drawEditor (float scale, bool withUpdate, const juce::String& dialog, const juce::File& file)
{
    auto store = SostraKit::openSettings();
    store.setValue ("ui", "scale", (double) scale);
    store.setValue ("telemetry", "welcome_version", dialog == "welcome" ? "" : SOSTRA_WELCOME_VERSION);

    auto server = LoopbackServer::forProductServices();

    if (withUpdate)
        server->route (SOSTRA_UPDATE_FEED_PATH,
                       { 200, R"({"latest_version": "1.1.0", "download_url": "https://malvex.com/sostra/download", "release_notes_url": ""})" });

    LoopbackServer::Route support (200, R"({"ok": true, "requestId": "SR-2041"})");
    support.hang = dialog == "support-sending";

    if (dialog == "support-error")
        support = LoopbackServer::Route (503);

    server->route ("/api/plugin-support", support);

    // Prepared as a host would, which starts its update check against the loopback feed.
    TavreloProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    pumpMessagesUntil ([&] { return ! processor.getUpdateChecker().isThreadRunning(); }, 10000);

    if (! server->isRunning() || (withUpdate && ! processor.getUpdateChecker().isUpdateAvailable()))
    {
        std::cerr << "sostra-pictures: error: the update feed at " << ServiceAddress::getBaseUrl()
                  << " could not be served (is this the test build?)";

        if (! server->isRunning())
            std::cerr << ": " << server->getError();

        std::cerr << std::endl;
        return false;
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    pumpMessages (50);
    openDialog (*editor, dialog);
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
    CLI::App app { "Draws Sostra's editor, and each of its dialogs open, into PNG files, from the product code.",
                   "sostra-pictures" };
    std::string folderName;
    std::vector<float> scales { 1.0f };
    app.add_option ("folder", folderName, "where the pictures go (made if missing)")->required()->type_name ("FOLDER");
    app.add_option ("--scale", scales, "the editor's scale, from 0.5 to 2 (1 by default); may be given more than once")
        ->check (CLI::Range (0.5f, 2.0f))
        ->type_name ("S");
    app.set_version_flag ("--version", std::string ("sostra-pictures ") + SOSTRA_VERSION_TEXT, "print the version and exit");

    // Nothing is made before the whole command line is read: a bad one leaves no folder behind.
    try
    {
        app.parse (argc, argv);
    }
    catch (const CLI::CallForHelp& help)
    {
        return app.exit (help);
    }
    catch (const CLI::CallForVersion& version)
    {
        return app.exit (version);
    }
    catch (const CLI::ParseError& error)
    {
        std::cerr << "sostra-pictures: error: " << error.what() << " (see sostra-pictures --help)" << std::endl;
        return 2;
    }

    // The editor reads and writes its scale in the user's settings: use a folder of our own. On
    // Windows the application-data folder cannot be moved for one process; there the tool runs in
    // a user profile of its own (the test stage's Wine prefix).
#if ! JUCE_WINDOWS
    const auto home = juce::File::createTempFile ("sostra-pictures-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
#endif

    LoopbackServer::chooseServicesPort();
    juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (juce::CharPointer_UTF8 (folderName.c_str())));

    if (! folder.createDirectory())
    {
        std::cerr << "sostra-pictures: error: cannot make " << folder.getFullPathName() << std::endl;
#if ! JUCE_WINDOWS
        home.deleteRecursively();
#endif
        return 1;
    }

    auto ok = true;

    for (auto scale : scales)
    {
        const auto name = "editor-" + juce::String (scale, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
        const std::pair<const char*, bool> pictures[] {
            { "", false },
            { "update", true },
            { "welcome", false },
            { "help", false },
            { "help-update", true },
            { "support", false },
            { "support-sending", false },
            { "support-sent", false },
            { "support-error", false },
        };

        for (const auto& [dialog, withUpdate] : pictures)
        {
            const juce::String suffix (dialog);
            const auto openDialogName = suffix.replace ("update", "").trimCharactersAtEnd ("-");
            ok = drawEditor (scale, withUpdate, openDialogName, folder.getChildFile (name + (suffix.isEmpty() ? "" : "-" + suffix) + ".png"))
                 && ok;
        }
    }

#if ! JUCE_WINDOWS
    home.deleteRecursively();
#endif
    return ok ? 0 : 1;
}
