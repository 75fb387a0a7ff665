// The settings store shared: its lock, held by this and other processes, and writers in several
// threads and processes at once that must lose nothing.

#include "FileLock.h"
#include "FormerLock.h"
#include "JsonText.h"
#include "SettingsStore.h"
#include "SettingsStoreFixture.h"
#include "devsupport/ExitStatus.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using malvex::JsonText;
using malvex::SettingsStore;
using namespace settings_store_tests;

TEST_F (SettingsStoreTest, EveryOpenerOfTheLockFileIsKeptOut)
{
    // A second build of the plug-in in the same host has a process lock of its own; only the
    // lock file stands between the two. Held here, on this very thread, it must keep the store out.
    const SettingsStore store (getPath(), 200);
    ASSERT_TRUE (store.setValue ("ui", "scale", 1.5));

    {
        malvex::FileLock other (SettingsStore::getLockFile (store.getSettingsFile()));
        ASSERT_TRUE (other.enter (0));

        EXPECT_FALSE (store.setValue ("ui", "scale", 2.0));
        EXPECT_EQ (store.readSection ("ui").status, SettingsStore::ReadStatus::unavailable);

        malvex::FileLock third (SettingsStore::getLockFile (store.getSettingsFile()));
        EXPECT_FALSE (third.enter (50));
    }

    {
        // Readers share the lock with one another, never with a writer.
        const auto lockFile = SettingsStore::getLockFile (store.getSettingsFile());
        malvex::FileLock reader (lockFile, malvex::FileLock::Kind::shared);
        malvex::FileLock otherReader (lockFile, malvex::FileLock::Kind::shared);
        malvex::FileLock writer (lockFile);
        ASSERT_TRUE (reader.enter (0));
        EXPECT_TRUE (otherReader.enter (0));
        EXPECT_FALSE (writer.enter (50));
        EXPECT_EQ (store.getNumber ("ui", "scale", 1.0), 1.5);
        EXPECT_FALSE (store.setValue ("ui", "scale", 2.0));
    }

    EXPECT_TRUE (store.setValue ("ui", "scale", 2.0));
    EXPECT_EQ (store.getNumber ("ui", "scale", 1.0), 2.0);

    // A lock file that cannot be opened is a lock that cannot be had, never one that is held.
    const auto lockFile = SettingsStore::getLockFile (store.getSettingsFile());
    ASSERT_TRUE (lockFile.deleteFile());
    ASSERT_TRUE (lockFile.createDirectory().wasOk());
    EXPECT_FALSE (store.setValue ("ui", "scale", 3.0));
    EXPECT_EQ (store.readSection ("ui").status, SettingsStore::ReadStatus::unavailable);
    EXPECT_EQ (SettingsStore (getPath()).getNumber ("ui", "scale", 1.0), 1.0) << "read without the lock";

#if ! JUCE_WINDOWS
    // Nor is one that is a symbolic link, wherever it points.
    ASSERT_TRUE (lockFile.deleteRecursively());
    const auto target = getFolder().getChildFile ("elsewhere.lock");
    ASSERT_EQ (symlink (target.getFullPathName().toRawUTF8(), lockFile.getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE (store.setValue ("ui", "scale", 3.0));
    EXPECT_FALSE (target.exists());
#endif
}

#if JUCE_WINDOWS
TEST_F (SettingsStoreTest, AWriteWaitsForAProgramThatHoldsTheFileForAMoment)
{
    // Antivirus scanners, indexers and backup tools open a file for a moment without letting
    // it be replaced; the write waits for them rather than fail.
    const SettingsStore store (getPath());
    const auto file = store.getSettingsFile();
    ASSERT_TRUE (store.setValue ("ui", "scale", 1.5));

    const auto handle = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE (handle, INVALID_HANDLE_VALUE);

    std::thread scanner ([handle] {
        Sleep (150);
        CloseHandle (handle);
    });

    const auto written = store.setValue ("ui", "scale", 2.0);
    scanner.join();

    EXPECT_TRUE (written);
    EXPECT_EQ (store.getNumber ("ui", "scale", 1.0), 2.0);
}
#endif

TEST_F (SettingsStoreTest, AStuckLockFailsOperationsInsteadOfHangingThem)
{
    const SettingsStore store (getPath());
    ASSERT_TRUE (store.setValue ("ui", "scale", 1.5));

    // Another process holds a lock far longer than any operation may wait for it: the lock
    // file, or the named lock that earlier releases take (they must keep out too).
    for (const auto* kind : { "--hold", "--hold-former" })
    {
        SCOPED_TRACE (kind);
        const auto former = juce::String (kind) == "--hold-former";

        juce::ChildProcess holder;
        ASSERT_TRUE (holder.start (juce::StringArray { SOSTRA_SETTINGS_WRITER, kind, getPath(), "60000" }));
        // Debug builds of JUCE print a banner first; the holder's own word follows it.
        // Read a byte at a time: a longer read waits for bytes the holder only writes when it ends.
        std::string output;
        char c = 0;

        while (output.find ("holding") == std::string::npos)
        {
            ASSERT_EQ (holder.readProcessOutput (&c, 1), 1) << "the holder ended without taking the lock: " << output;
            output += c;
        }

        // Each operation given up after the bound rather than waiting for the holder: a
        // background thread's, and the message thread's much shorter one whatever the store asks.
        const auto operations = [&] {
            const auto started = juce::Time::getMillisecondCounter();
            EXPECT_FALSE (store.setValue ("ui", "scale", 2.0));

            if (! former)
            {
                EXPECT_TRUE (store.getSection ("ui").isVoid());
                EXPECT_EQ (store.getNumber ("ui", "scale", 1.0), 1.0);
            }

            return (int) (juce::Time::getMillisecondCounter() - started);
        };

        const auto count = former ? 1 : 3;
        int elapsed = 0;
        std::thread background ([&] { elapsed = operations(); });
        background.join();
        EXPECT_GE (elapsed, count * SettingsStore::defaultLockWaitMs - 100);
        EXPECT_LT (elapsed, 30000);

        ASSERT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        const SettingsStore patient (getPath(), 60000);
        const auto started = juce::Time::getMillisecondCounter();
        EXPECT_FALSE (patient.setValue ("ui", "scale", 2.0));
        operations();
        elapsed = (int) (juce::Time::getMillisecondCounter() - started);
        EXPECT_GE (elapsed, (count + 1) * SettingsStore::messageThreadLockWaitMs - 100);
        EXPECT_LT (elapsed, (count + 1) * SettingsStore::messageThreadLockWaitMs + 2000);

        holder.kill();
        holder.waitForProcessToFinish (5000);

        EXPECT_TRUE (store.setValue ("ui", "scale", 2.0));
        EXPECT_EQ (store.getNumber ("ui", "scale", 1.0), 2.0);
        ASSERT_TRUE (store.setValue ("ui", "scale", 1.5));
    }
}

#if ! JUCE_WINDOWS
/** A process of another account ("nobody") holding a record lock on a file, as anyone may on a
    file in the system's shared temporary folder: it opens the file (making it, readable by all,
    when asked), locks it as earlier releases do, and holds it until this is destroyed.
*/
struct StrangerHolding
{
    StrangerHolding (const juce::File& file, bool make, short lockType)
    {
        const auto path = file.getFullPathName().toStdString();
        int ready[2] {}, release[2] {};

        if (pipe (ready) != 0 || pipe (release) != 0)
            return;

        pid = fork();

        if (pid == 0)
        {
            // The child of a threaded process: system calls alone from here on.
            ::close (ready[0]);
            ::close (release[1]);

            if (syscall (SYS_setgroups, 0, nullptr) != 0 || syscall (SYS_setresgid, 65534, 65534, 65534) != 0
                || syscall (SYS_setresuid, 65534, 65534, 65534) != 0)
                _exit (2);

            const auto fd = ::open (path.c_str(), (lockType == F_WRLCK ? O_RDWR : O_RDONLY) | (make ? O_CREAT | O_EXCL : 0), 0644);

            if (fd < 0 || (make && fchmod (fd, 0644) != 0))
                _exit (3);

            struct flock range
            {};

            range.l_type = lockType;
            range.l_whence = SEEK_SET;

            if (fcntl (fd, F_SETLK, &range) != 0)
                _exit (4);

            char c = 'h';

            if (write (ready[1], &c, 1) != 1)
                _exit (5);

            while (read (release[0], &c, 1) > 0)
            {
            }

            _exit (0);
        }

        ::close (ready[1]);
        ::close (release[0]);
        releaseEnd = release[1];

        char c = 0;
        holding = pid > 0 && read (ready[0], &c, 1) == 1;
        ::close (ready[0]);
    }

    ~StrangerHolding()
    {
        if (releaseEnd >= 0)
            ::close (releaseEnd);

        if (pid > 0)
            waitpid (pid, nullptr, 0);
    }

    pid_t pid = -1;
    int releaseEnd = -1;
    bool holding = false;
};

TEST_F (SettingsStoreTest, AnotherAccountCannotStallTheStoreThroughTheFormerLock)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another account";

    const SettingsStore store (getPath());
    const auto settingsFile = store.getSettingsFile();
    const auto lockFile = malvex::FormerLock::getLockFile (SettingsStore::getLockName (settingsFile));
    ASSERT_EQ (lockFile, sostra_tests::getFormerLockFile (settingsFile)) << "the tests would leave the lock files behind";
    ASSERT_TRUE (store.setValue ("ui", "scale", 1.25));

    struct Case
    {
        const char* name;
        bool strangerMakesIt;
        short lockType;
    };

    const Case cases[] {
        { "a lock file of an earlier release (this user's, readable by all), read-locked by another account", false, F_RDLCK },
        { "a lock file another account made first, and holds", true, F_WRLCK },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        lockFile.deleteFile();

        if (! c.strangerMakesIt)
        {
            ASSERT_TRUE (lockFile.create().wasOk());
            ASSERT_EQ (chmod (lockFile.getFullPathName().toRawUTF8(), 0644), 0);
        }

        StrangerHolding stranger (lockFile, c.strangerMakesIt, c.lockType);
        ASSERT_TRUE (stranger.holding);

        // Off the message thread, where a store would wait its whole default bound.
        int elapsed = -1;
        std::thread background ([&] {
            const auto started = juce::Time::getMillisecondCounter();
            EXPECT_TRUE (store.setValue ("ui", "scale", 1.5));
            EXPECT_EQ (store.getNumber ("ui", "scale", 1.0), 1.5);
            EXPECT_TRUE (store.setValue ("ui", "scale", 1.25));
            elapsed = (int) (juce::Time::getMillisecondCounter() - started);
        });
        background.join();
        EXPECT_LT (elapsed, 1000);

        struct stat info
        {};

        ASSERT_EQ (stat (lockFile.getFullPathName().toRawUTF8(), &info), 0);

        if (c.strangerMakesIt)
        {
            // Another account's file is left as it is.
            EXPECT_EQ (info.st_uid, 65534u);
            EXPECT_EQ (info.st_mode & 0777, 0644u);
        }
        else
        {
            // This user's is closed to others from now on: nobody else can open it to lock it.
            EXPECT_EQ (info.st_mode & 0777, 0600u);
            EXPECT_FALSE (StrangerHolding (lockFile, false, F_RDLCK).holding);
        }
    }

    lockFile.deleteFile();
}
#endif

TEST_F (SettingsStoreTest, PathVariantsNameTheSameFileAndLock)
{
    const SettingsStore reference ("MALVEX/Sostra");
    const auto expected = getAppData().getChildFile ("MALVEX").getChildFile ("Sostra").getChildFile ("settings.json");
    ASSERT_EQ (reference.getSettingsFile(), expected);

    for (auto* variant : { "MALVEX\\Sostra", "/MALVEX//Sostra/", "\\\\MALVEX\\/Sostra\\", "//MALVEX///Sostra//" })
    {
        const SettingsStore store (variant);
        EXPECT_EQ (store.getSettingsFile(), expected) << variant;
        EXPECT_EQ (SettingsStore::getLockName (store.getSettingsFile()), SettingsStore::getLockName (expected)) << variant;
    }

    // And so they share the contents: written through one spelling, read through another.
    const auto path = getPath();
    ASSERT_TRUE (SettingsStore (path.replace ("/", "\\")).setValue ("ui", "scale", 1.5));
    EXPECT_EQ (SettingsStore ("//" + path.replace ("/", "//") + "/").getNumber ("ui", "scale", 1.0), 1.5);
}

TEST_F (SettingsStoreTest, LockNameIsLowerCaseHexOfThePathHash)
{
    // Recomputed here from the definition: h = h * 101 + code point, wrapping at 2^64.
    const auto expectedName = [] (const juce::File& file) {
        std::uint64_t h = 0;
        const auto path = file.getFullPathName();

        for (auto p = path.toUTF32(); ! p.isEmpty();)
            h = h * 101u + (std::uint64_t) p.getAndAdvance();

        char hex[32];
        std::snprintf (hex, sizeof (hex), "%llx", (unsigned long long) h);
        return "malvex-settings-" + juce::String (hex);
    };

    // Non-ASCII letters, including one beyond the 16-bit range, count as single code points.
    const auto unicodeFile = SettingsStore (juce::String::fromUTF8 ("MALVEX/S\xc3\xb6stra \xe2\x9c\x93 \xf0\x9f\x8e\xb9"))
                                 .getSettingsFile();
    ASSERT_TRUE (unicodeFile.getFullPathName().containsChar ((juce::juce_wchar) 0x1f3b9));

    for (const auto& file : { unicodeFile, SettingsStore ("MALVEX/Sostra").getSettingsFile() })
        EXPECT_EQ (SettingsStore::getLockName (file), expectedName (file)) << file.getFullPathName();

    // Short paths hash small: no leading zeros are padded in.
    const auto windows = juce::File::getSeparatorChar() == '\\';
    const juce::File shortPath (windows ? "C:\\a" : "/a");
    EXPECT_EQ (SettingsStore::getLockName (shortPath), windows ? "malvex-settings-4267cee" : "malvex-settings-12ec");
}

//==============================================================================
/** Checks that every one of the sections holds "n0" ... "n<count-1>" with matching values. */
void expectSectionsComplete (const juce::File& file, const juce::StringArray& sections, int count)
{
    const auto root = JsonText::parse (file.loadFileAsString());
    ASSERT_TRUE (root.isObject()) << "the file is not a JSON object";
    EXPECT_EQ ((int) root["schema"], 1);

    for (const auto& section : sections)
    {
        const auto* object = root[juce::Identifier (section)].getDynamicObject();
        ASSERT_NE (object, nullptr) << section;

        int missing = 0;

        for (int i = 0; i < count; ++i)
        {
            const auto key = "n" + juce::String (i);

            if (! object->hasProperty (key) || (int) object->getProperty (key) != i)
                ++missing;
        }

        EXPECT_EQ (missing, 0) << "writes lost in " << section;
        EXPECT_EQ (object->getProperties().size(), count) << section;
    }
}

TEST_F (SettingsStoreTest, ConcurrentProcessesLoseNoWrites)
{
    constexpr int numProcesses = 4;
    constexpr int writesEach = 200;
    const auto path = getPath();

    std::vector<std::unique_ptr<juce::ChildProcess>> writers;
    juce::StringArray sections;

    for (int p = 0; p < numProcesses; ++p)
    {
        sections.add ("process_" + juce::String (p));
        writers.push_back (std::make_unique<juce::ChildProcess>());
        ASSERT_TRUE (writers.back()->start (withExitStatusKept ({ SOSTRA_SETTINGS_WRITER, path, sections[p], juce::String (writesEach) }),
                                            juce::ChildProcess::wantStdErr));
    }

    for (int p = 0; p < numProcesses; ++p)
    {
        const auto output = writers[(size_t) p]->readAllProcessOutput();
        ASSERT_TRUE (writers[(size_t) p]->waitForProcessToFinish (60000)) << sections[p];
        EXPECT_EQ (writers[(size_t) p]->getExitCode(), 0u) << sections[p] << ": " << output;
    }

    const auto file = SettingsStore (path).getSettingsFile();
    expectSectionsComplete (file, sections, writesEach);

    // Nothing but the settings file and its lock file is left behind: every temporary file was
    // moved or removed.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);
}

TEST_F (SettingsStoreTest, ConcurrentThreadsLoseNoWrites)
{
    constexpr int writesEach = 200;
    const auto path = getPath();
    const juce::StringArray sections { "thread_0", "thread_1" };
    std::atomic<int> failures { 0 };

    {
        std::vector<std::thread> threads;

        for (const auto& section : sections)
        {
            threads.emplace_back ([&, section] {
                for (int i = 0; i < writesEach; ++i)
                    if (! SettingsStore (path).setValue (section, "n" + juce::String (i), i))
                        ++failures;
            });
        }

        for (auto& thread : threads)
            thread.join();
    }

    EXPECT_EQ (failures.load(), 0);
    expectSectionsComplete (SettingsStore (path).getSettingsFile(), sections, writesEach);
}

TEST_F (SettingsStoreTest, UpdatesFromThreadsAndProcessesLoseNoChange)
{
    // Each change reads the count and writes it one higher: any change made between another's
    // read and write would be lost from the total.
    constexpr int numProcesses = 3;
    constexpr int numThreads = 2;
    constexpr int changesEach = 100;
    const auto path = getPath();

    std::vector<std::unique_ptr<juce::ChildProcess>> processes;

    for (int p = 0; p < numProcesses; ++p)
    {
        processes.push_back (std::make_unique<juce::ChildProcess>());
        ASSERT_TRUE (processes.back()->start (withExitStatusKept ({ SOSTRA_SETTINGS_WRITER, "--increment", path, "counter",
                                                                    juce::String (changesEach) }),
                                              juce::ChildProcess::wantStdErr));
    }

    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;

    for (int t = 0; t < numThreads; ++t)
    {
        threads.emplace_back ([&] {
            for (int i = 0; i < changesEach; ++i)
            {
                // As patient as the writer processes (SettingsWriterMain.cpp): a loaded machine
                // may keep a writer waiting beyond the product's bound, which is tested apart.
                const auto written = SettingsStore (path, 60000).updateSection ("counter", [] (const juce::var& current) {
                    return makeObject ({ { "count", (int) current.getProperty ("count", 0) + 1 } });
                });

                if (! written)
                    ++failures;
            }
        });
    }

    for (auto& thread : threads)
        thread.join();

    for (auto& process : processes)
    {
        const auto output = process->readAllProcessOutput();
        ASSERT_TRUE (process->waitForProcessToFinish (60000));
        EXPECT_EQ (process->getExitCode(), 0u) << output;
    }

    EXPECT_EQ (failures.load(), 0);
    EXPECT_EQ (SettingsStore (path).getNumber ("counter", "count", -1.0), (double) ((numProcesses + numThreads) * changesEach));
}
} // namespace
