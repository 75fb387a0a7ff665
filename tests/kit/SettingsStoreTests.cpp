#include <gtest/gtest.h>

#include "DurableFile.h"
#include "FileLock.h"
#include "JsonText.h"
#include "SettingsStore.h"
#include "devsupport/ExitStatus.h"
#include "SettingsStoreFixture.h"

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using malvex::JsonText;
using malvex::SettingsStore;
using namespace settings_store_tests;

//==============================================================================
TEST_F (SettingsStoreTest, MissingFileReadsEmptyAndFirstWriteCreatesIt)
{
    const SettingsStore store (getPath());
    const auto file = store.getSettingsFile();

    EXPECT_EQ (file, getAppData().getChildFile (getPath()).getChildFile ("settings.json"));
    EXPECT_EQ (store.getNumber ("ui", "scale", 1.0), 1.0);
    EXPECT_TRUE (store.getSection ("updates").isVoid());
    EXPECT_FALSE (file.getParentDirectory().exists()) << "reading must not create anything";

    ASSERT_TRUE (store.setValue ("ui", "scale", 1.25));

    // One line of UTF-8 without a byte-order mark, "schema" an integer appended after "ui".
    EXPECT_EQ (readBytes (file), "{\"ui\": {\"scale\": 1.25}, \"schema\": 1}");
    EXPECT_EQ (store.getNumber ("ui", "scale", 1.0), 1.25);
}

TEST_F (SettingsStoreTest, DamagedFileReadsEmptyAndNextWriteReplacesIt)
{
    const std::string hugeButValid = "{\"ui\": {\"scale\": 2}, \"pad\": \"" + std::string (1024 * 1024, 'x') + "\"}";

    const std::vector<std::pair<const char*, std::string>> cases {
        { "array", "[1, 2, {\"ui\": {\"scale\": 2}}]" },
        { "not JSON", "ui.scale = 2" },
        { "truncated", "{\"ui\": {\"scale\": 2" },
        { "empty", "" },
        { "string", "\"{\\\"ui\\\": {\\\"scale\\\": 2}}\"" },
        { "deeply nested", std::string (100000, '[') },
        { "deeply nested object", "{\"ui\": {\"scale\": 2}, \"x\": " + std::string (100000, '[') + std::string (100000, ']') + "}" },
        { "over 1 MB", hugeButValid },
    };

    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE (cases[i].first);
        const SettingsStore store (getPath (juce::String ((int) i)));
        writeBytes (store.getSettingsFile(), cases[i].second);

        EXPECT_EQ (store.getNumber ("ui", "scale", 1.0), 1.0);
        EXPECT_TRUE (store.getSection ("ui").isVoid());

        ASSERT_TRUE (store.setValue ("ui", "scale", 1.5));
        EXPECT_EQ (readBytes (store.getSettingsFile()), "{\"ui\": {\"scale\": 1.5}, \"schema\": 1}");

        // What the user had is kept beside the new file, byte for byte (an empty file held nothing).
        const auto copy = store.getSettingsFile().getSiblingFile ("settings.json.corrupt");
        EXPECT_EQ (copy.existsAsFile(), ! cases[i].second.empty());

        if (! cases[i].second.empty())
            EXPECT_TRUE (readBytes (copy) == cases[i].second);
    }
}

/** Tells one file on the disk from another whatever its name: a rename keeps it, a copy has
    another. Nothing when the file cannot be looked at.
*/
std::optional<std::pair<uint64_t, uint64_t>> fileIdentity (const juce::File& file)
{
#if JUCE_WINDOWS
    const auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);

    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;

    BY_HANDLE_FILE_INFORMATION info {};
    const auto ok = GetFileInformationByHandle (handle, &info);
    CloseHandle (handle);

    if (! ok)
        return std::nullopt;

    return std::pair<uint64_t, uint64_t> { info.dwVolumeSerialNumber,
                                           ((uint64_t) info.nFileIndexHigh << 32) | info.nFileIndexLow };
#else
    struct stat info
    {};

    if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return std::nullopt;

    return std::pair<uint64_t, uint64_t> { (uint64_t) info.st_dev, (uint64_t) info.st_ino };
#endif
}

TEST_F (SettingsStoreTest, AFileFarTooLargeIsMovedAsideUnread)
{
    // Over the size limit a file is damaged whatever it holds, and reading it whole to keep a
    // copy would take seconds and gigabytes for one of a few gigabytes. A sparse file stands
    // for one: it takes no room on the disk.
    const SettingsStore store (getPath());
    const auto file = store.getSettingsFile();
    writeBytes (file, "{\"ui\": {\"scale\": 2}}");

    constexpr std::uintmax_t size = 64 * 1024 * 1024 + 1;
    std::error_code error;
    std::filesystem::resize_file (std::filesystem::path (file.getFullPathName().toWideCharPointer()), size, error);
    ASSERT_FALSE (error) << error.message();

    const auto before = fileIdentity (file);
    ASSERT_TRUE (before.has_value());
    EXPECT_EQ (store.getNumber ("ui", "scale", 1.0), 1.0);

    ASSERT_TRUE (store.setValue ("ui", "scale", 1.5));
    EXPECT_EQ (readBytes (file), "{\"ui\": {\"scale\": 1.5}, \"schema\": 1}");

    // The very file the user had, all of it, under the name the user looks for.
    const auto aside = file.getSiblingFile ("settings.json.corrupt");
    EXPECT_EQ ((std::uintmax_t) aside.getSize(), size);
    EXPECT_EQ (fileIdentity (aside), before) << "the file was copied rather than moved";
}

#if ! JUCE_WINDOWS
// File modes, a second user and file-size limits: POSIX only.

/** A home folder of the test's own under /tmp, which a writer running as another user can
    enter; removed again at the end. Nothing above it is ever touched.
*/
struct SharedHome
{
    SharedHome()
    {
        char name[] = "/tmp/sostra-shared-home-XXXXXX";

        if (mkdtemp (name) != nullptr)
        {
            folder = juce::File (name);
            chmod (name, 0755);
        }
    }

    ~SharedHome()
    {
        sostra_tests::removeFormerLockFiles (folder);
        folder.deleteRecursively();
    }

    /** The settings file a store with this path names for a user whose home this is. */
    juce::File settingsFileFor (const juce::String& settingsPath) const
    {
        return folder.getChildFile (".config").getChildFile (settingsPath).getChildFile ("settings.json");
    }

    juce::File folder;
};

/** The settings writer, and the sanitizers' suppression files its options name, copied into a
    folder of the test's own that "nobody" can reach: the build may be where nobody else may go
    (a clone in root's home, which is 0700). Removed again at the end.
*/
struct WriterForNobody
{
    WriterForNobody()
    {
        char name[] = "/tmp/sostra-writer-XXXXXX";

        if (mkdtemp (name) == nullptr)
            return;

        folder = juce::File (name);
        chmod (name, 0755);
        const auto copy = folder.getChildFile ("sostra_settings_writer");

        if (juce::File (SOSTRA_SETTINGS_WRITER).copyFileTo (copy) && chmod (copy.getFullPathName().toRawUTF8(), 0755) == 0)
            program = copy;

        for (const auto* variable : { "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS" })
        {
            const auto options = juce::SystemStats::getEnvironmentVariable (variable, {});

            if (options.isEmpty())
                continue;

            juce::StringArray rewritten;

            for (const auto& option : juce::StringArray::fromTokens (options, ":", ""))
            {
                if (! option.startsWith ("suppressions="))
                {
                    rewritten.add (option);
                    continue;
                }

                const juce::File original (option.fromFirstOccurrenceOf ("=", false, false));
                const auto readable = folder.getChildFile (juce::String (variable) + "-" + original.getFileName());
                original.copyFileTo (readable);
                chmod (readable.getFullPathName().toRawUTF8(), 0644);
                rewritten.add ("suppressions=" + readable.getFullPathName());
            }

            environment.add (juce::String (variable) + "=" + rewritten.joinIntoString (":"));
        }
    }

    ~WriterForNobody() { folder.deleteRecursively(); }

    juce::File folder, program;
    juce::StringArray environment; ///< the sanitizers' options, naming the copies
};

/** What a run of the settings writer gave: its exit status, and what it printed. */
struct WriterRun
{
    /** False when the writer could not be run at all (not started, not allowed to execute, or
        not finished in time): then its status says nothing of what it did.
    */
    bool ran() const { return status >= 0 && status != 126 && status != 127; }

    int status = -1;
    juce::String output;
};

/** Runs the settings writer, as "nobody" when asked, with the given home. */
WriterRun runWriter (const juce::File& home, bool asNobody, const juce::StringArray& arguments, const juce::StringArray& prefix = {})
{
    juce::StringArray command (prefix);
    const auto forNobody = asNobody ? std::make_unique<WriterForNobody>() : nullptr;

    if (asNobody)
        command.addArray (juce::StringArray { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" });

    command.addArray (juce::StringArray { "env", "HOME=" + home.getFullPathName(),
                                          "XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName() });

    if (forNobody != nullptr)
    {
        if (forNobody->program == juce::File())
            return { -1, "cannot copy the settings writer where nobody may run it" };

        command.addArray (forNobody->environment);
        command.add (forNobody->program.getFullPathName());
    }
    else
    {
        command.add (SOSTRA_SETTINGS_WRITER);
    }

    command.addArray (arguments);

    juce::ChildProcess writer;

    if (! writer.start (withExitStatusKept (command)))
        return { -1, "cannot start " + command.joinIntoString (" ") };

    WriterRun run;
    run.output = writer.readAllProcessOutput();

    if (writer.waitForProcessToFinish (30000))
        run.status = (int) writer.getExitCode();

    return run;
}

TEST_F (SettingsStoreTest, AFileThatCannotBeReadIsNeverWrittenOver)
{
    // A file the writer may not read stands for any read that fails: held by another program,
    // or an I/O error. Root reads everything, so the write comes from a writer running as
    // "nobody" in a home of the test's own; the settings folder lets it create files, so that
    // only the unreadable file itself can stop the write.
    SharedHome home;
    ASSERT_TRUE (home.folder.isDirectory());

    const auto path = getPath();
    const auto file = home.settingsFileFor (path);
    const std::string original = "{\"telemetry\": {\"telemetry_enabled\": false}, \"schema\": 1}";
    writeBytes (file, original);

    const auto isRoot = geteuid() == 0;

    for (auto folder = file.getParentDirectory(); folder != home.folder; folder = folder.getParentDirectory())
        ASSERT_EQ (chmod (folder.getFullPathName().toRawUTF8(), folder == file.getParentDirectory() ? 0777 : 0755), 0);

    ASSERT_EQ (chmod (file.getFullPathName().toRawUTF8(), isRoot ? 0600 : 0), 0);

    const auto run = runWriter (home.folder, isRoot, { path, "ui", "1" });
    ASSERT_TRUE (run.ran()) << "could not run the settings writer" << (isRoot ? " as nobody" : "") << " (" << run.status << "): " << run.output;
    EXPECT_EQ (run.status, 1) << "the write was not refused: " << run.output;

    chmod (file.getFullPathName().toRawUTF8(), 0600);
    EXPECT_EQ (readBytes (file), original);
    EXPECT_FALSE (file.getSiblingFile ("settings.json.corrupt").exists());

    // Only the lock file joins it: no temporary file is left behind.
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (file.getParentDirectory(), false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    names.sort (false);
    EXPECT_EQ (names.joinIntoString (" "), "settings.json settings.lock");
}

TEST_F (SettingsStoreTest, AFullDiskLeavesTheFileAsItWas)
{
    // A file-size limit fails the write the way a full disk does, part-way through.
    SharedHome home;
    const auto path = getPath();
    const auto file = home.settingsFileFor (path);
    const std::string original = "{\"telemetry\": {\"telemetry_enabled\": false, \"install_id\": \"kept\"}, \"schema\": 1}";
    writeBytes (file, original);

    for (const auto* limit : { "16", "60" })
    {
        SCOPED_TRACE (limit);
        EXPECT_EQ (runWriter (home.folder, false, { path, "ui", "3" }, { "prlimit", juce::String ("--fsize=") + limit }).status, 1)
            << "a write cut short was reported as done";
        EXPECT_EQ (readBytes (file), original);
        EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2)
            << "a temporary file was left behind";
    }

    EXPECT_EQ (runWriter (home.folder, false, { path, "ui", "3" }).status, 0);
    EXPECT_NE (readBytes (file).find ("\"install_id\": \"kept\""), std::string::npos);
}

TEST_F (SettingsStoreTest, TheFilesAreTheOwnersAlone)
{
    const SettingsStore store (getPath());
    const auto file = store.getSettingsFile();
    writeBytes (file, "damaged");

    // Even with a permissive umask, nothing the store makes can be read by other users.
    const auto previousMask = umask (0);
    const auto written = store.setValue ("ui", "scale", 1.5);
    umask (previousMask);
    ASSERT_TRUE (written);

    for (const auto& f : { file, file.getSiblingFile ("settings.json.corrupt"), SettingsStore::getLockFile (file) })
    {
        struct stat info
        {};
        ASSERT_EQ (stat (f.getFullPathName().toRawUTF8(), &info), 0) << f.getFileName();
        EXPECT_EQ (info.st_mode & 0777, 0600u) << f.getFileName();
    }
}

TEST_F (SettingsStoreTest, ASymbolicLinkIsWrittenThrough)
{
    // Dotfile managers keep the real file elsewhere and link to it.
    const SettingsStore store (getPath());
    const auto file = store.getSettingsFile();
    const auto elsewhere = getFolder().getChildFile ("dotfiles");
    writeBytes (elsewhere.getChildFile ("real.json"), "{\"telemetry\": {\"telemetry_enabled\": false}}");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    // The user's own folder, whatever the umask: nobody else can have planted the link.
    ASSERT_EQ (chmod (file.getParentDirectory().getFullPathName().toRawUTF8(), 0700), 0);

    struct Case
    {
        const char* name;
        std::string linkText;
        bool written;
    };

    const Case cases[] {
        { "relative", "../dotfiles/real.json", true },
        { "absolute", elsewhere.getChildFile ("real.json").getFullPathName().toStdString(), true },
        { "through a second link", "settings-link.json", true },
        { "dangling", "../dotfiles/missing/none.json", false },
    };

    ASSERT_EQ (symlink ("../dotfiles/real.json", file.getSiblingFile ("settings-link.json").getFullPathName().toRawUTF8()), 0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        file.deleteFile();
        ASSERT_EQ (symlink (c.linkText.c_str(), file.getFullPathName().toRawUTF8()), 0);

        const auto scale = 1.0 + (double) (&c - cases) / 4.0;
        EXPECT_EQ (store.setValue ("ui", "scale", scale), c.written);
        EXPECT_TRUE (file.isSymbolicLink()) << "the link was replaced by a plain file";

        if (c.written)
        {
            EXPECT_EQ (store.getNumber ("ui", "scale", 0.0), scale);
            EXPECT_NE (readBytes (elsewhere.getChildFile ("real.json")).find ("\"telemetry_enabled\": false"), std::string::npos);
        }
    }
}

TEST_F (SettingsStoreTest, ADamagedFileBehindALinkIsMovedAsideWhereItLies)
{
    // The link stays the user's way to the real file; the damaged bytes are kept beside that file.
    const SettingsStore store (getPath());
    const auto file = store.getSettingsFile();
    const auto real = getFolder().getChildFile ("dotfiles").getChildFile ("real.json");
    writeBytes (real, "damaged");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_EQ (chmod (file.getParentDirectory().getFullPathName().toRawUTF8(), 0700), 0);
    ASSERT_EQ (symlink ("../dotfiles/real.json", file.getFullPathName().toRawUTF8()), 0);

    ASSERT_TRUE (store.setValue ("ui", "scale", 1.5));

    EXPECT_TRUE (file.isSymbolicLink()) << "the link was replaced by a plain file";
    EXPECT_EQ (readBytes (real), "{\"ui\": {\"scale\": 1.5}, \"schema\": 1}");
    EXPECT_EQ (readBytes (real.getSiblingFile ("real.json.corrupt")), "damaged");
    EXPECT_FALSE (file.getSiblingFile ("settings.json.corrupt").exists());
}

TEST_F (SettingsStoreTest, ReadingNeedsNoWriteAccess)
{
    // A settings folder, or a lock file, that the reader may not write to (a read-only file
    // system, a folder made read-only by hand) still lets it read its settings. Root may write
    // anywhere, so the reader then runs as "nobody", in a home of the test's own.
    SharedHome home;
    ASSERT_TRUE (home.folder.isDirectory());

    const auto path = getPath();
    const auto file = home.settingsFileFor (path);
    const auto folder = file.getParentDirectory();
    const auto lockFile = SettingsStore::getLockFile (file);
    const auto isRoot = geteuid() == 0;

    struct Case
    {
        const char* name;
        bool lockFileExists;
        mode_t folderMode;
    };

    const Case cases[] {
        { "a lock file it may only read", true, 0755 },
        { "no lock file, and none can be made", false, 0555 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeBytes (file, "{\"ui\": {\"scale\": 1.5}, \"schema\": 1}");
        lockFile.deleteFile();

        if (c.lockFileExists)
            ASSERT_TRUE (lockFile.create().wasOk());

        for (auto f = folder.getParentDirectory(); f != home.folder; f = f.getParentDirectory())
            ASSERT_EQ (chmod (f.getFullPathName().toRawUTF8(), 0755), 0);

        ASSERT_EQ (chmod (file.getFullPathName().toRawUTF8(), 0644), 0);

        if (c.lockFileExists)
            ASSERT_EQ (chmod (lockFile.getFullPathName().toRawUTF8(), 0444), 0);

        ASSERT_EQ (chmod (folder.getFullPathName().toRawUTF8(), c.folderMode), 0);

        const auto run = runWriter (home.folder, isRoot, { "--read", path, "ui", "scale" });
        ASSERT_TRUE (run.ran()) << "could not run the settings writer" << (isRoot ? " as nobody" : "") << " (" << run.status << "): " << run.output;
        EXPECT_EQ (run.status, 0) << run.output;
        EXPECT_TRUE (run.output.contains ("found 1.5")) << run.output;

        ASSERT_EQ (chmod (folder.getFullPathName().toRawUTF8(), 0755), 0);
        EXPECT_EQ (lockFile.exists(), c.lockFileExists);
    }
}

TEST_F (SettingsStoreTest, TheFoldersAreTheOwnersAloneWhateverTheUmask)
{
    // Under umask 000 a folder made as JUCE makes them would be open to every local user, who
    // could then plant links in it for the next write to follow.
    SharedHome home;
    ASSERT_TRUE (home.folder.isDirectory());
    const auto path = getPath();
    const auto file = home.settingsFileFor (path);
    ASSERT_FALSE (home.folder.getChildFile (".config").exists());

    const auto previousMask = umask (0);
    const auto status = runWriter (home.folder, false, { path, "ui", "1" }).status;
    umask (previousMask);
    ASSERT_EQ (status, 0);

    // Every folder from ~/.config down was made by the write.
    for (auto folder = file.getParentDirectory(); folder != home.folder; folder = folder.getParentDirectory())
    {
        struct stat info
        {};
        ASSERT_EQ (stat (folder.getFullPathName().toRawUTF8(), &info), 0) << folder.getFullPathName();
        EXPECT_EQ (info.st_mode & 07777, 0700u) << folder.getFullPathName();
    }
}

TEST_F (SettingsStoreTest, ALinkInAFolderOthersMayWriteToIsNotFollowed)
{
    // Another user who may write to the settings folder could plant settings.json there as a
    // link to any file of this user's, for the next write to replace. A sticky folder of the
    // user's (or root's) keeps others from replacing a link they do not own.
    const SettingsStore store (getPath());
    const auto file = store.getSettingsFile();
    const auto folder = file.getParentDirectory();
    const auto real = getFolder().getChildFile ("dotfiles").getChildFile ("real.json");
    const std::string original = "{\"telemetry\": {\"telemetry_enabled\": false}}";
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_EQ (symlink ("../dotfiles/real.json", file.getFullPathName().toRawUTF8()), 0);

    struct Case
    {
        const char* name;
        mode_t folderMode;
        bool linkOfAnotherUser;
        bool followed;
    };

    const Case cases[] {
        { "others may write", 0777, false, false },
        { "the group may write", 0770, false, false },
        { "sticky", 01777, false, true },
        { "private", 0700, false, true },
        { "private, with another user's link", 0700, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (c.linkOfAnotherUser && geteuid() != 0)
        {
            std::cout << "[   NOTE   ] skipped \"" << c.name << "\": only root can give a link to another user\n";
            continue;
        }

        writeBytes (real, original);
        ASSERT_EQ (lchown (file.getFullPathName().toRawUTF8(), c.linkOfAnotherUser ? 65534 : geteuid(), (gid_t) -1), 0);
        ASSERT_EQ (chmod (folder.getFullPathName().toRawUTF8(), c.folderMode), 0);

        EXPECT_EQ (store.setValue ("ui", "scale", 2.0), c.followed);

        ASSERT_EQ (chmod (folder.getFullPathName().toRawUTF8(), 0700), 0);
        EXPECT_TRUE (file.isSymbolicLink()) << "the link was replaced by a plain file";
        EXPECT_EQ (readBytes (real) != original, c.followed);
    }
}

TEST_F (SettingsStoreTest, AWriteRemovesTemporaryFilesThatACrashLeftBehind)
{
    const SettingsStore store (getPath());
    const auto file = store.getSettingsFile();
    const auto folder = file.getParentDirectory();
    writeBytes (file, "{\"ui\": {\"scale\": 2}, \"schema\": 1}");

    struct Case
    {
        const char* name;
        mode_t mode;
        bool old;
        bool removed;
    };

    // A write makes its temporary file ".<name>.XXXXXX", readable by its owner only.
    const Case cases[] {
        { ".settings.json.a1B2c3", 0600, true, true },
        { ".settings.json.corrupt.Z9y8X7", 0600, true, true }, // from keeping a damaged file's copy
        { ".settings.json.d4E5f6", 0600, false, false },       // too recent to be sure of
        { ".settings.json.g7H8i9", 0644, true, false },        // not made by a write
        { ".settings.json.backup1", 0600, true, false },       // not a name a write gives
        { "settings.json.j1K2l3", 0600, true, false },
        { ".notes.json.m4N5o6", 0600, true, false },
    };

    const auto anHourAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);

    for (const auto& c : cases)
    {
        const auto temporary = folder.getChildFile (c.name);
        writeBytes (temporary, "{\"half\": ");
        ASSERT_EQ (chmod (temporary.getFullPathName().toRawUTF8(), c.mode), 0);

        if (c.old)
            ASSERT_TRUE (temporary.setLastModificationTime (anHourAgo));
    }

    // Only plain files are ever removed: neither a link of that name nor a folder.
    const auto elsewhere = getFolder().getChildFile ("elsewhere.json");
    writeBytes (elsewhere, "{}");
    ASSERT_TRUE (elsewhere.setLastModificationTime (anHourAgo));
    ASSERT_EQ (symlink (elsewhere.getFullPathName().toRawUTF8(), folder.getChildFile (".settings.json.p7Q8r9").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (folder.getChildFile (".settings.json.s1T2u3").createDirectory());
    ASSERT_TRUE (folder.getChildFile (".settings.json.s1T2u3").setLastModificationTime (anHourAgo));

    ASSERT_TRUE (store.setValue ("ui", "scale", 3.0));

    for (const auto& c : cases)
        EXPECT_EQ (folder.getChildFile (c.name).exists(), ! c.removed) << c.name;

    EXPECT_TRUE (folder.getChildFile (".settings.json.p7Q8r9").isSymbolicLink());
    EXPECT_TRUE (elsewhere.existsAsFile());
    EXPECT_TRUE (folder.getChildFile (".settings.json.s1T2u3").isDirectory());
}
#endif

TEST_F (SettingsStoreTest, ReadsTellAMissingSectionFromAnUnreadableFile)
{
    const SettingsStore store (getPath(), 200);
    EXPECT_EQ (store.readSection ("ui").status, SettingsStore::ReadStatus::absent);

    ASSERT_TRUE (store.setValue ("ui", "scale", 1.5));
    EXPECT_EQ (store.readSection ("ui").status, SettingsStore::ReadStatus::found);
    EXPECT_EQ (store.readSection ("other").status, SettingsStore::ReadStatus::absent);

    // A folder in the place of the file: it exists, and cannot be read.
    const auto file = store.getSettingsFile();
    ASSERT_TRUE (file.deleteFile());
    ASSERT_TRUE (file.createDirectory().wasOk());
    EXPECT_EQ (store.readSection ("ui").status, SettingsStore::ReadStatus::unavailable);
    EXPECT_TRUE (store.getSection ("ui").isVoid());
}

TEST_F (SettingsStoreTest, OnlyWhatIsKnownNotToExistReadsAsAbsent)
{
    // "Absent" lets callers start afresh, and a write made on its word would replace the whole
    // file with one section: a path that could not even be looked at may hold anything.
    const auto expectUnavailable = [] (const SettingsStore& store) {
        EXPECT_EQ (store.readSection ("telemetry").status, SettingsStore::ReadStatus::unavailable);
    };

    {
        SCOPED_TRACE ("a file where the settings folder should be");
        const SettingsStore store (getPath ("FileInTheWay"));
        writeBytes (store.getSettingsFile().getParentDirectory(), "not a folder");
        expectUnavailable (store);
    }

#if ! JUCE_WINDOWS
    {
        SCOPED_TRACE ("a file further up the settings folder's path");
        const SettingsStore store (getPath ("Blocked/Inner"));
        writeBytes (store.getSettingsFile().getParentDirectory().getParentDirectory(), "not a folder");
        expectUnavailable (store);
        EXPECT_FALSE (store.setValue ("ui", "scale", 1.5));
    }

    {
        SCOPED_TRACE ("settings.json a link through a file");
        const SettingsStore store (getPath ("LinkThroughAFile"));
        const auto file = store.getSettingsFile();
        writeBytes (file.getSiblingFile ("blocker"), "not a folder");
        ASSERT_EQ (symlink ("blocker/settings.json", file.getFullPathName().toRawUTF8()), 0);
        expectUnavailable (store);
    }

    {
        SCOPED_TRACE ("settings.json a link to nothing");
        const SettingsStore store (getPath ("Dangling"));
        const auto file = store.getSettingsFile();
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_EQ (symlink ("nowhere/settings.json", file.getFullPathName().toRawUTF8()), 0);
        EXPECT_EQ (store.readSection ("telemetry").status, SettingsStore::ReadStatus::absent);
    }

    if (geteuid() == 0)
    {
        std::cout << "[   NOTE   ] skipped \"a folder it may not look into\": permissions do not stop root\n";
    }
    else
    {
        SCOPED_TRACE ("a folder it may not look into");
        const SettingsStore store (getPath ("Closed/Inner"));
        const auto closed = store.getSettingsFile().getParentDirectory().getParentDirectory();
        ASSERT_TRUE (store.setValue ("telemetry", "telemetry_enabled", false));
        ASSERT_EQ (chmod (closed.getFullPathName().toRawUTF8(), 0), 0);
        expectUnavailable (store);
        EXPECT_FALSE (store.setValue ("ui", "scale", 1.5));
        ASSERT_EQ (chmod (closed.getFullPathName().toRawUTF8(), 0700), 0);
        EXPECT_EQ (store.readSection ("telemetry").status, SettingsStore::ReadStatus::found);
    }
#endif
}

TEST_F (SettingsStoreTest, AFileOfANewerLayoutIsReadButNeverWrittenOver)
{
    // A later release may have changed what the sections mean; this one cannot tell what its
    // write would break. A "schema" that is no number is not a newer layout.
    struct Case
    {
        const char* schema;
        bool writable;
    };

    const Case cases[] {
        { "2", false },
        { "1.5", false },
        { "5000000000", false },
        { "1", true },
        { "0", true },
        { "\"2\"", true },
        { "null", true },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.schema);
        const SettingsStore store (getPath (juce::String ((int) i)));
        const auto file = store.getSettingsFile();
        const auto original = std::string ("{\"ui\": {\"scale\": 2}, \"schema\": ") + c.schema + "}";
        writeBytes (file, original);

        EXPECT_EQ (store.getNumber ("ui", "scale", 1.0), 2.0);
        EXPECT_EQ (store.readSection ("updates").status, SettingsStore::ReadStatus::absent);

        auto changeCalled = false;
        EXPECT_EQ (store.updateSection ("ui", [&] (const juce::var&) {
            changeCalled = true;
            return makeObject ({ { "scale", 3 } });
        }),
                   c.writable);
        EXPECT_EQ (store.setValue ("telemetry", "telemetry_enabled", false), c.writable);
        EXPECT_EQ (store.setSection ("updates", makeObject ({ { "latest", "1.2.0" } })), c.writable);

        if (c.writable)
        {
            EXPECT_EQ (store.getNumber ("ui", "scale", 1.0), 3.0);
        }
        else
        {
            EXPECT_FALSE (changeCalled);
            EXPECT_EQ (readBytes (file), original);
        }
    }
}

TEST_F (SettingsStoreTest, AWriteIsDoneOnceItsContentIsInPlace)
{
    // Some file systems cannot sync a folder after a rename. The new content is in place all the
    // same, and a caller told that the write failed would undo what the user chose.
    struct FolderSyncsFail
    {
        FolderSyncsFail() { malvex::DurableFile::failFolderSyncsForTesting (true); }
        ~FolderSyncsFail() { malvex::DurableFile::failFolderSyncsForTesting (false); }
    };

    const SettingsStore store (getPath());
    const auto file = store.getSettingsFile();
    ASSERT_TRUE (store.setValue ("telemetry", "telemetry_enabled", true));
    const auto other = file.getSiblingFile ("other.json");
    const std::string bytes = "{}";

    {
        const FolderSyncsFail syncsFail;
        EXPECT_TRUE (store.setValue ("telemetry", "telemetry_enabled", false));
        EXPECT_EQ (readBytes (file), "{\"telemetry\": {\"telemetry_enabled\": false}, \"schema\": 1}");

#if ! JUCE_WINDOWS
        // Windows renames through to the disk itself: there is no folder to sync.
        EXPECT_EQ (malvex::DurableFile::replaceContent (other, bytes.data(), bytes.size()), malvex::DurableFile::Outcome::writtenNotDurable);
#endif
    }

    EXPECT_EQ (malvex::DurableFile::replaceContent (other, bytes.data(), bytes.size()), malvex::DurableFile::Outcome::written);
    EXPECT_EQ (readBytes (other), bytes);
}

TEST_F (SettingsStoreTest, UpdateSectionChangesWhatItReadsOrNothing)
{
    const SettingsStore store (getPath());
    ASSERT_TRUE (store.setValue ("other", "kept", true));

    juce::var seen { 1 };
    EXPECT_TRUE (store.updateSection ("counter", [&] (const juce::var& current) {
        seen = current;
        return makeObject ({ { "count", 1 } });
    }));
    EXPECT_TRUE (seen.isVoid()) << "an absent section is handed over as void";

    EXPECT_TRUE (store.updateSection ("counter", [&] (const juce::var& current) {
        return makeObject ({ { "count", (int) current["count"] + 1 } });
    }));

    // A change that returns no object leaves the file exactly as it was.
    const auto before = readBytes (store.getSettingsFile());
    EXPECT_FALSE (store.updateSection ("counter", [] (const juce::var&) { return juce::var(); }));
    EXPECT_FALSE (store.updateSection ("counter", [] (const juce::var&) { return juce::var (3); }));
    EXPECT_EQ (readBytes (store.getSettingsFile()), before);
    EXPECT_EQ (before, "{\"other\": {\"kept\": true}, \"schema\": 1, \"counter\": {\"count\": 2}}");

    EXPECT_FALSE (SettingsStore ({}).updateSection ("counter", [] (const juce::var&) { return makeObject ({}); }));
}

TEST_F (SettingsStoreTest, OnlyNumbersAndObjectsReadAsSuch)
{
    struct Case
    {
        const char* file;
        double expectedScale;
        bool sectionIsObject;
    };

    const Case cases[] = {
        { "{\"ui\": {\"scale\": 2}}", 2.0, true },
        { "{\"ui\": {\"scale\": 1.75}}", 1.75, true },
        { "{\"ui\": {\"scale\": 5000000000}}", 5.0e9, true }, // read as a 64-bit integer
        { "{\"ui\": {\"scale\": -0.5}}", -0.5, true },
        { "{\"ui\": {\"scale\": \"1.5\"}}", 0.75, true }, // a string that spells a number
        { "{\"ui\": {\"scale\": true}}", 0.75, true },
        { "{\"ui\": {\"scale\": null}}", 0.75, true },
        { "{\"ui\": {\"scale\": {\"value\": 2}}}", 0.75, true },
        { "{\"ui\": {\"scale\": [2]}}", 0.75, true },
        { "{\"ui\": {\"size\": 2}}", 0.75, true },
        { "{\"ui\": 2}", 0.75, false },
        { "{\"ui\": \"{\\\"scale\\\": 2}\"}", 0.75, false },
        { "{\"ui\": [{\"scale\": 2}]}", 0.75, false },
        { "{\"UI\": {\"scale\": 2}}", 0.75, false }, // names are case-sensitive
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (cases[i].file);
        const SettingsStore store (getPath (juce::String ((int) i)));
        writeBytes (store.getSettingsFile(), cases[i].file);

        EXPECT_EQ (store.getNumber ("ui", "scale", 0.75), cases[i].expectedScale);
        EXPECT_EQ (store.getSection ("ui").isObject(), cases[i].sectionIsObject);
    }
}

TEST_F (SettingsStoreTest, SetSectionRefusesNonObjectsWithoutTouchingTheFile)
{
    const SettingsStore store (getPath());
    const auto file = store.getSettingsFile();

    // Spaced unlike the writer's output, so any rewrite would show.
    const std::string original = "{ \"updates\" : { \"latest\" : \"1.1.0\" } }";
    writeBytes (file, original);

    for (auto& name : getFormerFileNames())
        writeBytes (file.getSiblingFile (name), "{}");

    juce::Array<juce::var> numbers { 1, 2, 3 };
    const juce::var refused[] = { juce::var (3), juce::var ("{}"), juce::var (numbers), juce::var(), juce::var (true) };

    for (const auto& value : refused)
    {
        EXPECT_FALSE (store.setSection ("updates", value)) << juce::JSON::toString (value);
        EXPECT_EQ (readBytes (file), original);
    }

    for (auto& name : getFormerFileNames())
        EXPECT_TRUE (file.getSiblingFile (name).existsAsFile()) << name;

    // An object replaces the whole section.
    ASSERT_TRUE (store.setSection ("updates", makeObject ({ { "checked", "today" } })));
    EXPECT_EQ (readBytes (file), "{\"updates\": {\"checked\": \"today\"}, \"schema\": 1}");
}

TEST_F (SettingsStoreTest, SetValueReplacesASectionThatIsNotAnObject)
{
    const SettingsStore store (getPath());
    writeBytes (store.getSettingsFile(), "{\"ui\": 3, \"updates\": {\"latest\": \"1.1.0\"}}");

    ASSERT_TRUE (store.setValue ("ui", "scale", 1.25));
    EXPECT_EQ (readBytes (store.getSettingsFile()),
               "{\"ui\": {\"scale\": 1.25}, \"updates\": {\"latest\": \"1.1.0\"}, \"schema\": 1}");
}

TEST_F (SettingsStoreTest, WritesKeepEverythingElseInPlace)
{
    const SettingsStore store (getPath());
    const auto file = store.getSettingsFile();

    writeBytes (file, "{\"zeta\": {\"list\": [1, \"two\", null, 3.5]}, \"schema\": 0, "
                      "\"ui\": {\"scale\": 2, \"theme\": \"dark\"}, \"updates\": {\"latest\": \"1.1.0\"}, "
                      "\"name\": \"S\xc3\xb6stra \xe2\x9c\x93\", \"count\": 42}");

    ASSERT_TRUE (store.setValue ("ui", "scale", 1.5));
    EXPECT_EQ (readBytes (file),
               "{\"zeta\": {\"list\": [1, \"two\", null, 3.5]}, \"schema\": 1, "
               "\"ui\": {\"scale\": 1.5, \"theme\": \"dark\"}, \"updates\": {\"latest\": \"1.1.0\"}, "
               "\"name\": \"S\xc3\xb6stra \xe2\x9c\x93\", \"count\": 42}");

    ASSERT_TRUE (store.setValue ("ui", "docked", true));
    ASSERT_TRUE (store.setSection ("telemetry", makeObject ({ { "consent", 2 } })));
    ASSERT_TRUE (store.setSection ("updates", makeObject ({ { "latest", "1.2.0" } })));
    EXPECT_EQ (readBytes (file),
               "{\"zeta\": {\"list\": [1, \"two\", null, 3.5]}, \"schema\": 1, "
               "\"ui\": {\"scale\": 1.5, \"theme\": \"dark\", \"docked\": true}, \"updates\": {\"latest\": \"1.2.0\"}, "
               "\"name\": \"S\xc3\xb6stra \xe2\x9c\x93\", \"count\": 42, \"telemetry\": {\"consent\": 2}}");
}

TEST_F (SettingsStoreTest, RefusesValuesThatWouldNotReadBack)
{
    // Writing any of these would leave a file that reads as empty, losing every other section.
    const SettingsStore store (getPath());
    const auto file = store.getSettingsFile();
    ASSERT_TRUE (store.setValue ("updates", "latest", "1.1.0"));
    const auto before = readBytes (file);

    juce::var deep = makeObject ({});

    for (int i = 0; i < JsonText::maxDepth + 1; ++i)
        deep = makeObject ({ { "inner", deep } });

    EXPECT_FALSE (store.setValue ("ui", "", 1.5));
    EXPECT_FALSE (store.setValue ("ui", "state", juce::var::undefined()));
    EXPECT_FALSE (store.setSection ("ui", deep));
    EXPECT_EQ (readBytes (file), before);
}

TEST_F (SettingsStoreTest, SuccessfulWriteRemovesFormerFilesOnly)
{
    const SettingsStore store (getPath());
    const auto folder = store.getSettingsFile().getParentDirectory();

    for (auto& name : getFormerFileNames())
        writeBytes (folder.getChildFile (name), "{\"old\": true}");

    writeBytes (folder.getChildFile ("notes.json"), "{}");

    ASSERT_TRUE (store.setValue ("ui", "scale", 1.0));

    for (auto& name : getFormerFileNames())
        EXPECT_FALSE (folder.getChildFile (name).exists()) << name;

    EXPECT_TRUE (folder.getChildFile ("notes.json").existsAsFile());
}

TEST_F (SettingsStoreTest, FailedWriteLeavesEverythingAsItWas)
{
    // Permissions do not stop root, so the failures come from files and folders in the way.
    {
        SCOPED_TRACE ("a file where the settings folder should be");
        const SettingsStore store (getPath ("FileInTheWay"));
        const auto folder = store.getSettingsFile().getParentDirectory();
        writeBytes (folder, "not a folder");

        EXPECT_FALSE (store.setValue ("ui", "scale", 1.5));
        EXPECT_FALSE (store.setSection ("ui", makeObject ({ { "scale", 1.5 } })));
        EXPECT_EQ (readBytes (folder), "not a folder");
        EXPECT_EQ (store.getNumber ("ui", "scale", 1.0), 1.0);
    }

    {
        SCOPED_TRACE ("a folder where settings.json should be");
        const SettingsStore store (getPath ("FolderInTheWay"));
        const auto file = store.getSettingsFile();
        const auto folder = file.getParentDirectory();

        for (auto& name : getFormerFileNames())
            writeBytes (folder.getChildFile (name), "{\"old\": true}");

        writeBytes (file.getChildFile ("inside.txt"), "x");

        EXPECT_FALSE (store.setValue ("ui", "scale", 1.5));

        for (auto& name : getFormerFileNames())
            EXPECT_TRUE (folder.getChildFile (name).existsAsFile()) << name;

        EXPECT_TRUE (file.getChildFile ("inside.txt").existsAsFile());

        // The temporary file of the failed write is gone too: the former files, the folder in
        // the way and the lock file.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 5);
    }
}

TEST_F (SettingsStoreTest, EmptyPathDoesNothing)
{
    // The empty path would resolve to a settings.json directly in the application data folder;
    // one is put there to show that nothing reads or replaces it.
    const auto rootFile = getAppData().getChildFile ("settings.json");
    writeBytes (rootFile, "{\"ui\": {\"scale\": 2}}");

    const SettingsStore store ({});

    EXPECT_TRUE (store.getSection ("ui").isVoid());
    EXPECT_EQ (store.getNumber ("ui", "scale", 1.0), 1.0);
    EXPECT_FALSE (store.setValue ("ui", "scale", 1.5));
    EXPECT_FALSE (store.setSection ("ui", makeObject ({ { "scale", 1.5 } })));
    EXPECT_EQ (readBytes (rootFile), "{\"ui\": {\"scale\": 2}}");

    rootFile.deleteFile();
}

} // namespace
