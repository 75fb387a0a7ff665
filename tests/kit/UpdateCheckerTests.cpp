// The update checker against real servers on the loopback interface: the feed's answers, the
// cached result and its freshness, change messages, and stopping during a request that hangs.

#include "FileLock.h"
#include "SettingsStore.h"
#include "UpdateChecker.h"
#include "devsupport/LoopbackServer.h"
#include "devsupport/MessagePump.h"
#include "support/UnansweredLookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using malvex::SettingsStore;
using malvex::UpdateChecker;
using Status = UpdateChecker::Status;

namespace
{
const char* const feedPath = "/api/updates/sostra.json";
const char* const downloadAddress = "https://malvex.example/download/sostra?os=windows&arch=x64";
const char* const notesAddress = "https://malvex.example/sostra/notes#1.1.0";

juce::String currentTestName()
{
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

/** A settings path of its own for each test (and each case of a table). */
juce::String settingsPathFor (const juce::String& suffix = {})
{
    return "MALVEX/Test-UpdateChecker-" + currentTestName() + suffix;
}

/** A checker on one of the tests' feeds, which it asks every time, as the test build's own checker
    does; `askFeedEveryTime` false makes it trust a fresh cache, as the shipping build's does.
*/
UpdateChecker::Config makeConfig (const juce::String& feedUrl, const juce::String& runningVersion,
                                  const juce::String& settingsPath, bool askFeedEveryTime = true)
{
    UpdateChecker::Config config;
    config.productSlug = "sostra";
    config.productName = "Sostra";
    config.productVersion = runningVersion;
    config.feedUrl = feedUrl;
    config.settingsPath = settingsPath;
    config.askFeedEveryTime = askFeedEveryTime;
    return config;
}

juce::String feedJson (const juce::String& latest, const juce::String& download, const juce::String& notes = notesAddress)
{
    auto* object = new juce::DynamicObject();
    const juce::var feed (object);
    object->setProperty ("latest_version", latest);
    object->setProperty ("download_url", download);
    object->setProperty ("release_notes_url", notes);
    return juce::JSON::toString (feed);
}

bool writeCache (const juce::String& settingsPath, const juce::String& checkedAt, const juce::String& latest,
                 const juce::String& download, bool updateAvailable)
{
    auto* object = new juce::DynamicObject();
    const juce::var section (object);
    object->setProperty ("last_checked_utc", checkedAt);
    object->setProperty ("latest_version", latest);
    object->setProperty ("download_url", download);
    object->setProperty ("release_notes_url", notesAddress);
    object->setProperty ("update_available", updateAvailable);
    return SettingsStore (settingsPath).setSection ("updates", section);
}

juce::String hoursAgo (double hours)
{
    return (juce::Time::getCurrentTime() - juce::RelativeTime::hours (hours)).toISO8601 (true);
}

juce::var readCache (const juce::String& settingsPath)
{
    return SettingsStore (settingsPath).getSection ("updates");
}

/** True when the section holds a cached result, or a claim of a check still in flight. */
bool holdsResultOrClaim (const juce::var& cache)
{
    return cache.hasProperty ("last_checked_utc") || cache.hasProperty ("latest_version")
           || cache.hasProperty ("check_claimed_utc");
}

/** Records the status that each delivered change message found. */
struct ChangeRecorder : juce::ChangeListener
{
    explicit ChangeRecorder (UpdateChecker& c) : checker (c) { checker.addChangeListener (this); }
    ~ChangeRecorder() override { checker.removeChangeListener (this); }

    void changeListenerCallback (juce::ChangeBroadcaster*) override { seen.push_back (checker.getStatus()); }

    UpdateChecker& checker;
    std::vector<Status> seen;
};

/** Delivers messages until the background check has ended. */
bool waitForCheck (UpdateChecker& checker)
{
    return pumpMessagesUntil ([&] { return ! checker.isThreadRunning() && checker.getStatus() != Status::checking; }, 8000);
}

/**
    A feed server of its own, on 127.0.0.2, for the checks that trust the cache as the shipping
    build does (makeCachingConfig). With no body it accepts each request and closes the connection
    unanswered.
*/
struct OtherLoopbackFeed
{
    explicit OtherLoopbackFeed (const juce::String& body = {})
    {
        LoopbackServer::Route route;
        route.body = body;
        route.dropConnection = body.isEmpty();
        server.route (feedPath, route);
    }

    bool isListening() const { return server.isRunning(); }
    juce::String url() const { return server.url (feedPath); }
    int getConnections() const { return (int) server.received().size(); }

    LoopbackServer server { "127.0.0.2" };
};

UpdateChecker::Config makeCachingConfig (const juce::String& feedUrl, const juce::String& runningVersion,
                                         const juce::String& settingsPath)
{
    return makeConfig (feedUrl, runningVersion, settingsPath, false);
}
} // namespace

//==============================================================================
TEST (UpdateCheckerVersions, CompareVersionsTable)
{
    struct Case
    {
        const char* a;
        const char* b;
        int expected;
    };

    const Case cases[] {
        { "1.0.1", "1.0.0", 1 },
        { "1.0.0", "1.0.1", -1 },
        { "1.0", "1.0.0", 0 },
        { "1.0.0.0.1", "1.0", 1 },
        { "V1.2", "1.2", 0 },
        { "v1.3", "V1.2", 1 },
        { " 1.0.1 ", "1.0.0", 1 },
        { "1.10.0", "1.9.9", 1 },
        { "1.9.9", "1.10.0", -1 },
        { "01.2", "1.2", 0 },
        { "2147483647", "2147483646", 1 },
        // Malformed on either side: never newer, never older.
        { "1.0.0-beta", "0.9", 0 },
        { "1..0", "0.1", 0 },
        { "1.", "0.1", 0 },
        { ".1", "0.0", 0 },
        { "", "0", 0 },
        { "2.0", "", 0 },
        { "v", "0", 0 },
        { "vv2.0", "1.0", 0 },
        { "+2.0", "1.0", 0 },
        { "-1.0", "2.0", 0 },
        { "2. 0", "1.0", 0 },
        { "2.x", "1.0", 0 },
        // Beyond 32 bits a component would wrap round to 1 or to a negative number.
        { "4294967297.0", "1.0", 0 },
        { "2147483648.0", "3.0", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("\"") + c.a + "\" vs \"" + c.b + "\"");
        EXPECT_EQ (UpdateChecker::compareVersions (c.a, c.b), c.expected);
        EXPECT_EQ (UpdateChecker::compareVersions (c.b, c.a), -c.expected);
    }
}

//==============================================================================
TEST (UpdateCheckerDownloadAddress, OnlyPlainWebAddressesPass)
{
    const char* const accepted[] {
        "https://malvex.example/download/sostra-1.1.0.exe",
        "HTTP://Malvex.Example/",
        "hTTpS://malvex.example:8443/d?os=windows&arch=x64#top",
        "https://user@malvex.example/~me/a-b_c.d;v=1,2+3%20x",
        "http://127.0.0.1:8080",
    };

    for (const auto* address : accepted)
    {
        SCOPED_TRACE (address);
        EXPECT_EQ (UpdateChecker::sanitiseDownloadAddress (address), juce::String (address));
    }

    const char* const rejected[] {
        "",
        "malvex.example/download",
        "/usr/bin/xcalc",
        "C:\\Windows\\System32\\calc.exe",
        "file:///usr/bin/xcalc",
        "javascript:alert(1)",
        "javascript://malvex.example/%0Aalert",
        "ftp://malvex.example/sostra.zip",
        "https:/malvex.example/",
        "https://",
        "https:///path",
        "https://@/",
        "https://:443/",
        "https://user@:443/x",
        "https://malvex.example/$(touch /tmp/owned)",
        "https://malvex.example/$HOME",
        "https://malvex.example/`id`",
        "https://malvex.example/\";id;\"",
        "https://malvex.example/';id;'",
        "https://malvex.example/a b",
        " https://malvex.example/",
        "https://malvex.example/a\\b",
        "https://malvex.example/!1",
        "https://malvex.example/*",
        "https://malvex.example/(x)",
        "https://malvex.example/[x]",
        "https://malvex.example/{x}",
        "https://malvex.example/<x>",
        "https://malvex.example/a|b",
        "https://malvex.example/a^b",
        "https://malvex.example/a\nid",
        "https://malvex.example/a\tb",
        "https://malvex.example/a\x01",
        "https://malvex.example/a\x7f",
        "https://malvex.example/caf\xc3\xa9",
        "https://malvex.\xd0\xb5xample/",
    };

    for (const auto* utf8 : rejected)
    {
        const auto address = juce::String::fromUTF8 (utf8);
        SCOPED_TRACE (address);
        EXPECT_EQ (UpdateChecker::sanitiseDownloadAddress (address), juce::String());
    }
}

//==============================================================================
class UpdateCheckerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (server.isRunning()) << server.getError(); }

    int requestsFor (const juce::String& path) const
    {
        int count = 0;

        for (const auto& r : server.received())
            count += r.path == path ? 1 : 0;

        return count;
    }

    LoopbackServer server;
};

TEST_F (UpdateCheckerTest, FeedAnswersGiveTheirResults)
{
    struct Case
    {
        const char* name;
        LoopbackServer::Route route;
        const char* runningVersion;
        Status expected;
        juce::String latest;
        juce::String download;
        bool cached;
    };

    const auto hostile = juce::String ("https://malvex.example/$(touch /tmp/owned)");

    LoopbackServer::Route redirected;
    redirected.redirectTo = "/moved/feed.json";
    server.route ("/moved/feed.json", { 200, feedJson ("1.2.0", downloadAddress) });

    LoopbackServer::Route cutOff;
    cutOff.body = feedJson ("1.2.0", downloadAddress);
    cutOff.closeMidBody = true;

    // A valid object that only fails to parse because it is cut off at the size limit.
    const auto oversized = "{\"latest_version\": \"1.2.0\", \"download_url\": \"" + juce::String (downloadAddress)
                           + "\", \"padding\": \"" + juce::String::repeatedString ("x", (1 << 20) + 1000) + "\"}";

    const Case cases[] {
        { "newer, V kept", { 200, feedJson ("V1.0.1", downloadAddress) }, "1.0.0", Status::updateAvailable, "V1.0.1", downloadAddress, true },
        { "equal to a shorter running version", { 200, feedJson ("1.0.0", downloadAddress) }, "1.0", Status::upToDate, "1.0.0", downloadAddress, true },
        { "older", { 200, feedJson ("0.9.9", downloadAddress) }, "1.0.0", Status::upToDate, "0.9.9", downloadAddress, true },
        { "numeric version", { 200, "{\"latest_version\": 2, \"download_url\": \"" + juce::String (downloadAddress) + "\"}" }, "1.0.0", Status::upToDate, "", downloadAddress, true },
        { "malformed version", { 200, feedJson ("1.0.1-beta", downloadAddress) }, "1.0.0", Status::upToDate, "1.0.1-beta", downloadAddress, true },
        { "newer without download", { 200, "{\"latest_version\": \"2.0.0\"}" }, "1.0.0", Status::upToDate, "2.0.0", "", true },
        { "newer with hostile download", { 200, feedJson ("2.0.0", hostile) }, "1.0.0", Status::upToDate, "2.0.0", "", true },
        { "500 with a JSON object", { 500, "{\"error\": \"busy\"}" }, "1.0.0", Status::upToDate, "", "", true },
        { "redirected", redirected, "1.0.0", Status::updateAvailable, "1.2.0", downloadAddress, true },
        { "HTML page", { 200, "<html><body>Service unavailable</body></html>" }, "1.0.0", Status::idle, "", "", false },
        { "HTML with 503", { 503, "<html><body>Down</body></html>" }, "1.0.0", Status::idle, "", "", false },
        { "empty body", { 200, "" }, "1.0.0", Status::idle, "", "", false },
        { "JSON array", { 200, "[" + feedJson ("2.0.0", downloadAddress) + "]" }, "1.0.0", Status::idle, "", "", false },
        { "cut off", cutOff, "1.0.0", Status::idle, "", "", false },
        { "over 1 MB", { 200, oversized }, "1.0.0", Status::idle, "", "", false },
    };

    int index = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = "/feed/" + juce::String (++index);
        const auto settingsPath = settingsPathFor ("-" + juce::String (index));
        server.route (path, c.route);

        UpdateChecker checker (makeConfig (server.url (path), c.runningVersion, settingsPath));
        checker.startCheck();
        ASSERT_TRUE (waitForCheck (checker));

        EXPECT_EQ (checker.getStatus(), c.expected);
        EXPECT_EQ (checker.isUpdateAvailable(), c.expected == Status::updateAvailable);
        EXPECT_EQ (checker.getLatestVersion(), c.latest);
        EXPECT_EQ (checker.getDownloadUrl(), c.download);

        const auto cache = readCache (settingsPath);

        if (c.cached)
        {
            ASSERT_TRUE (cache.isObject());
            EXPECT_EQ (cache["latest_version"].toString(), c.latest);
            EXPECT_EQ (cache["download_url"].toString(), c.download);
            EXPECT_EQ ((bool) cache["update_available"], c.expected == Status::updateAvailable);
        }
        else
        {
            EXPECT_FALSE (holdsResultOrClaim (cache)) << juce::JSON::toString (cache);
        }
    }
}

TEST_F (UpdateCheckerTest, FeedAskedEveryTimeSkipsTheCacheAndStillWritesIt)
{
    // A fresh cache that names a newer release would stop any check on a remote feed.
    const auto settingsPath = settingsPathFor();
    ASSERT_TRUE (writeCache (settingsPath, hoursAgo (1.0), "2.0.0", downloadAddress, true));
    server.route (feedPath, { 200, feedJson ("1.0.0", downloadAddress, notesAddress) });

    // The record decides, not the feed's address: on this very server a checker that trusts the
    // cache takes the cached answer without asking.
    {
        UpdateChecker caching (makeCachingConfig (server.url (feedPath), "1.0.0", settingsPath));
        caching.startCheck();
        ASSERT_TRUE (waitForCheck (caching));
        EXPECT_EQ (caching.getStatus(), Status::updateAvailable);
        EXPECT_EQ (caching.getLatestVersion(), "2.0.0");
        EXPECT_TRUE (server.received().empty());
    }

    UpdateChecker checker (makeConfig (server.url (feedPath), "1.0.0", settingsPath));
    checker.startCheck();
    EXPECT_EQ (checker.getStatus(), Status::checking);
    ASSERT_TRUE (waitForCheck (checker));
    EXPECT_EQ (checker.getStatus(), Status::upToDate);

    const auto requests = server.received();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "GET");
    EXPECT_EQ (requests[0].path, feedPath);
    EXPECT_EQ (requests[0].headers.getValue ("Accept", {}), "application/json");
    EXPECT_TRUE (requests[0].body.isEmpty());

    // The section is replaced as a whole, its members in this order and of these types.
    const auto cache = readCache (settingsPath);
    auto* object = cache.getDynamicObject();
    ASSERT_NE (object, nullptr);

    juce::StringArray names;

    for (const auto& property : object->getProperties())
        names.add (property.name.toString());

    EXPECT_EQ (names.joinIntoString (","), "last_checked_utc,latest_version,download_url,release_notes_url,update_available");
    EXPECT_EQ (cache["latest_version"].toString(), "1.0.0");
    EXPECT_EQ (cache["download_url"].toString(), downloadAddress);
    EXPECT_EQ (cache["release_notes_url"].toString(), notesAddress);
    EXPECT_TRUE (cache["update_available"].isBool());
    EXPECT_FALSE ((bool) cache["update_available"]);

    ASSERT_TRUE (cache["last_checked_utc"].isString());
    const auto checkedAt = juce::Time::fromISO8601 (cache["last_checked_utc"].toString());
    EXPECT_LT (std::abs ((juce::Time::getCurrentTime() - checkedAt).inSeconds()), 60.0);
}

TEST_F (UpdateCheckerTest, NoServerRestoresIdleAndCachesNothing)
{
    const auto settingsPath = settingsPathFor();
    UpdateChecker checker (makeConfig (LoopbackServer::unusedAddress (feedPath), "1.0.0", settingsPath));
    ChangeRecorder recorder (checker);

    checker.startCheck();
    ASSERT_TRUE (waitForCheck (checker));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! recorder.seen.empty() && recorder.seen.back() == Status::idle; }, 2000));

    EXPECT_EQ (checker.getStatus(), Status::idle);
    EXPECT_EQ (checker.getLatestVersion(), juce::String());

    // No result is cached, so the next instance asks again; only the failure is noted.
    const auto cache = readCache (settingsPath);
    EXPECT_FALSE (holdsResultOrClaim (cache)) << juce::JSON::toString (cache);
    EXPECT_TRUE (cache["check_failed_utc"].isString());
}

TEST_F (UpdateCheckerTest, ChangeMessagesReportCheckingThenTheResult)
{
    auto slow = LoopbackServer::Route { 200, feedJson ("1.1.0", downloadAddress) };
    slow.delayMs = 300;
    server.route (feedPath, slow);

    UpdateChecker checker (makeConfig (server.url (feedPath), "1.0.0", settingsPathFor()));
    ChangeRecorder recorder (checker);

    checker.startCheck();
    ASSERT_TRUE (waitForCheck (checker));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return recorder.seen.size() >= 2; }, 2000));
    pumpMessages (50);

    EXPECT_EQ (recorder.seen, (std::vector<Status> { Status::checking, Status::updateAvailable }));
}

TEST_F (UpdateCheckerTest, StartCheckWorksOnce)
{
    server.route (feedPath, { 200, feedJson ("1.0.0", downloadAddress) });
    UpdateChecker checker (makeConfig (server.url (feedPath), "1.0.0", settingsPathFor()));

    checker.startCheck();
    checker.startCheck();
    ASSERT_TRUE (waitForCheck (checker));
    EXPECT_EQ (checker.getStatus(), Status::upToDate);

    // Nor does a call after the check has ended start another.
    checker.startCheck();
    EXPECT_FALSE (checker.isThreadRunning());
    EXPECT_EQ (checker.getStatus(), Status::upToDate);
    pumpMessages (100);
    EXPECT_EQ (requestsFor (feedPath), 1);
}

TEST_F (UpdateCheckerTest, EmptyFeedOrVersionChecksNothing)
{
    server.route (feedPath, { 200, feedJson ("2.0.0", downloadAddress) });

    const UpdateChecker::Config configs[] {
        makeConfig ({}, "1.0.0", settingsPathFor ("-no-feed")),
        makeConfig (server.url (feedPath), {}, settingsPathFor ("-no-version")),
    };

    for (const auto& config : configs)
    {
        SCOPED_TRACE (config.feedUrl + " / " + config.productVersion);
        UpdateChecker checker (config);
        ChangeRecorder recorder (checker);

        checker.startCheck();
        EXPECT_FALSE (checker.isThreadRunning());
        pumpMessages (100);
        EXPECT_EQ (checker.getStatus(), Status::idle);
        EXPECT_TRUE (recorder.seen.empty());
        EXPECT_TRUE (readCache (config.settingsPath).isVoid());
    }

    EXPECT_EQ (requestsFor (feedPath), 0);
}

#if JUCE_LINUX
namespace
{
int countThreadsNamed (const std::string& name)
{
    int count = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
    {
        std::ifstream comm (entry.getFile().getChildFile ("comm").getFullPathName().toStdString());
        std::string threadName;
        std::getline (comm, threadName);
        count += threadName == name ? 1 : 0;
    }

    return count;
}
} // namespace
#endif

TEST_F (UpdateCheckerTest, DestroyingDuringAHangingRequestEndsTheThreadItself)
{
    // JUCE logs this line when a thread outlives stopThread's wait and is killed.
    struct LogCapture : juce::Logger
    {
        void logMessage (const juce::String& message) override
        {
            const juce::ScopedLock lock (mutex);
            lines.add (message);
        }

        juce::CriticalSection mutex;
        juce::StringArray lines;
    };

    server.route (feedPath, LoopbackServer::Route::neverAnswering());

    struct Case
    {
        const char* name;
        juce::String feedUrl;
        std::function<bool()> hangs; ///< waits until the request hangs where the case says
    };

    const auto lookupsBefore = UnansweredLookup::lookupsStarted();
    const Case cases[] {
        { "a server that never answers", server.url (feedPath), [this] { return server.waitForRequests (1, 5000).size() == 1; } },
        // Captive Wi-Fi or a dropped VPN: the name server takes the query and never answers.
        { "a name lookup that never answers", "http://" + UnansweredLookup::hostName() + feedPath, [lookupsBefore] { return UnansweredLookup::waitForLookups (lookupsBefore + 1, 5000); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (c.feedUrl.contains (UnansweredLookup::domain) && ! UnansweredLookup::isAvailable())
        {
            std::cout << "[ SKIPPED  ] " << c.name << ": no stand-in for the system's name lookup here\n";
            continue;
        }

        const auto settingsPath = settingsPathFor ("-hang-" + juce::String (&c - cases));
        auto checker = std::make_unique<UpdateChecker> (makeConfig (c.feedUrl, "1.0.0", settingsPath));
        checker->startCheck();
        ASSERT_TRUE (c.hangs());
        ASSERT_TRUE (checker->isThreadRunning());

        // curl's resolver thread takes the name of the thread that starts it, and one left to
        // finish a lookup alone keeps it: only the other case can count threads by name.
        const auto countsThreads = ! c.feedUrl.contains (UnansweredLookup::domain);
#if JUCE_LINUX
        if (countsThreads)
            ASSERT_EQ (countThreadsNamed ("UpdateChecker"), 1);
#endif

        LogCapture log;
        juce::Logger::setCurrentLogger (&log);

        const auto before = juce::Time::getMillisecondCounterHiRes();
        checker.reset();
        const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - before;

        juce::Logger::setCurrentLogger (nullptr);

        // Well short of the 5000 ms after which JUCE's own stop would kill the thread.
        EXPECT_LT (elapsedMs, 2000.0);
        EXPECT_FALSE (log.lines.joinIntoString ("\n").contains ("killing thread")) << log.lines.joinIntoString ("\n");

        // Nothing cached, and the claim is given back for the next instance to take, not marked failed.
        const auto cache = readCache (settingsPath);
        EXPECT_FALSE (holdsResultOrClaim (cache)) << juce::JSON::toString (cache);
        EXPECT_FALSE (cache.hasProperty ("check_failed_utc"));

#if JUCE_LINUX
        // The system thread itself finishes a moment after it reports that it has ended.
        if (countsThreads)
            EXPECT_TRUE (pumpMessagesUntil ([] { return countThreadsNamed ("UpdateChecker") == 0; }, 1000));
#endif
    }
}

//==============================================================================
TEST (UpdateCheckerCache, FreshnessDecidesWhetherTheFeedIsAsked)
{
    struct Case
    {
        const char* name;
        juce::String checkedAt;
        const char* cachedVersion;
        juce::String cachedDownload;
        const char* runningVersion;
        bool asksFeed;
        Status afterStart; ///< right after startCheck returns
    };

    const auto hostile = juce::String ("https://malvex.example/`id`");

    const Case cases[] {
        { "23 h 59 min, nothing newer", hoursAgo (23.0 + 59.0 / 60.0), "1.0.0", downloadAddress, "1.0.0", false, Status::idle },
        { "fresh, newer", hoursAgo (1.0), "1.1.0", downloadAddress, "1.0.0", false, Status::updateAvailable },
        { "fresh, flagged but same version", hoursAgo (1.0), "1.1.0", downloadAddress, "1.1.0", false, Status::idle },
        { "fresh, newer but hostile download", hoursAgo (1.0), "1.1.0", hostile, "1.0.0", false, Status::idle },
        { "fresh, newer without download", hoursAgo (1.0), "1.1.0", "", "1.0.0", false, Status::idle },
        { "in the future", hoursAgo (-23.0), "1.0.0", downloadAddress, "1.0.0", false, Status::idle },
        // A clock error or an edited file must not switch checks off until that date.
        { "more than a day ahead", hoursAgo (-25.0), "1.0.0", downloadAddress, "1.0.0", true, Status::checking },
        { "in the year 2100", "2100-01-01T00:00:00.000Z", "1.0.0", downloadAddress, "1.0.0", true, Status::checking },
        { "24 h, nothing newer", hoursAgo (24.0), "1.0.0", downloadAddress, "1.0.0", true, Status::checking },
        { "24 h, newer", hoursAgo (24.0), "1.1.0", downloadAddress, "1.0.0", true, Status::updateAvailable },
        { "unreadable time", "yesterday", "1.0.0", downloadAddress, "1.0.0", true, Status::checking },
        { "no time", "", "1.0.0", downloadAddress, "1.0.0", true, Status::checking },
    };

    int index = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto settingsPath = settingsPathFor ("-" + juce::String (++index));
        ASSERT_TRUE (writeCache (settingsPath, c.checkedAt, c.cachedVersion, c.cachedDownload, true));

        // The feed names the running version, so a check that reaches it ends up to date.
        OtherLoopbackFeed feed (feedJson (c.runningVersion, downloadAddress));
        ASSERT_TRUE (feed.isListening());

        UpdateChecker checker (makeCachingConfig (feed.url(), c.runningVersion, settingsPath));
        ChangeRecorder recorder (checker);

        checker.startCheck();
        EXPECT_EQ (checker.getStatus(), c.afterStart);

        if (c.afterStart == Status::updateAvailable)
        {
            EXPECT_EQ (checker.getLatestVersion(), c.cachedVersion);
            EXPECT_EQ (checker.getDownloadUrl(), c.cachedDownload);
        }
        else
        {
            EXPECT_EQ (checker.getDownloadUrl(), juce::String());
        }

        if (c.asksFeed)
        {
            ASSERT_TRUE (waitForCheck (checker));
            EXPECT_EQ (feed.getConnections(), 1);
            EXPECT_EQ (checker.getStatus(), Status::upToDate);
            EXPECT_EQ (readCache (settingsPath)["latest_version"].toString(), c.runningVersion);
            EXPECT_NE (readCache (settingsPath)["last_checked_utc"].toString(), c.checkedAt);
        }
        else
        {
            EXPECT_FALSE (checker.isThreadRunning());
            pumpMessages (100);
            EXPECT_EQ (feed.getConnections(), 0);
            EXPECT_EQ (checker.getStatus(), c.afterStart);
            EXPECT_EQ (readCache (settingsPath)["last_checked_utc"].toString(), c.checkedAt);

            // A cache that changes nothing says nothing; one that shows an update says so once.
            const auto expectedMessages = c.afterStart == Status::idle ? std::vector<Status>()
                                                                       : std::vector<Status> { c.afterStart };
            EXPECT_EQ (recorder.seen, expectedMessages);
        }
    }
}

TEST (UpdateCheckerCache, StaleUpdateSurvivesANetworkFailure)
{
    const auto settingsPath = settingsPathFor();
    const auto checkedAt = hoursAgo (30.0);
    ASSERT_TRUE (writeCache (settingsPath, checkedAt, "1.1.0", downloadAddress, true));

    // Accepts the connection and closes it without an answer.
    OtherLoopbackFeed feed;
    ASSERT_TRUE (feed.isListening());

    UpdateChecker checker (makeCachingConfig (feed.url(), "1.0.0", settingsPath));
    checker.startCheck();
    EXPECT_TRUE (checker.isUpdateAvailable());
    ASSERT_TRUE (waitForCheck (checker));

    EXPECT_EQ (feed.getConnections(), 1);
    EXPECT_EQ (checker.getStatus(), Status::updateAvailable);
    EXPECT_EQ (checker.getLatestVersion(), "1.1.0");
    EXPECT_EQ (checker.getDownloadUrl(), downloadAddress);
    EXPECT_EQ (readCache (settingsPath)["last_checked_utc"].toString(), checkedAt);
}

//==============================================================================
TEST_F (UpdateCheckerTest, TextsBeyondTheLimitReadAsEmpty)
{
    const auto longAddress = "https://malvex.example/" + juce::String::repeatedString ("x", UpdateChecker::maxTextLength);
    const auto longVersion = "1." + juce::String::repeatedString ("0", UpdateChecker::maxTextLength);
    const auto atLimit = "https://malvex.example/" + juce::String::repeatedString ("x", UpdateChecker::maxTextLength - 23);
    ASSERT_EQ (atLimit.length(), UpdateChecker::maxTextLength);

    // From the feed: the long member reads as empty, so nothing can be downloaded.
    server.route (feedPath, { 200, feedJson ("1.1.0", longAddress, longAddress) });
    const auto settingsPath = settingsPathFor();

    {
        UpdateChecker checker (makeConfig (server.url (feedPath), "1.0.0", settingsPath));
        checker.startCheck();
        ASSERT_TRUE (waitForCheck (checker));
        EXPECT_EQ (checker.getStatus(), Status::upToDate);
        EXPECT_EQ (checker.getDownloadUrl(), juce::String());
    }

    // Nor does the long text reach the settings file.
    EXPECT_LT (SettingsStore (settingsPath).getSettingsFile().getSize(), 1000);

    struct Case
    {
        juce::String latest, download;
        Status status;
    };

    const Case cases[] {
        { "1.1.0", atLimit, Status::updateAvailable },
        { "1.1.0", longAddress, Status::upToDate },
        { longVersion, downloadAddress, Status::upToDate },
    };

    for (const auto& c : cases)
    {
        const auto release = UpdateChecker::readFeed (feedJson (c.latest, c.download, c.download), "1.0.0");
        ASSERT_TRUE (release.has_value());
        EXPECT_EQ (release->status, c.status) << c.latest.length() << " / " << c.download.length();
        EXPECT_EQ (release->downloadUrl, c.download.length() <= UpdateChecker::maxTextLength ? c.download : juce::String());
        EXPECT_EQ (release->releaseNotesUrl, release->downloadUrl);
    }

    // A cache that was written long, by hand or by an older build, reads the same way.
    const auto cachedPath = settingsPathFor ("-cached");
    ASSERT_TRUE (writeCache (cachedPath, hoursAgo (1.0), "1.1.0", longAddress, true));
    UpdateChecker cached (makeCachingConfig (OtherLoopbackFeed().url(), "1.0.0", cachedPath));
    cached.startCheck();
    EXPECT_EQ (cached.getStatus(), Status::idle);
}

//==============================================================================
namespace
{
/** A process of several update checkers started together, as a host loading a project. */
std::unique_ptr<juce::ChildProcess> startCheckingProcess (const juce::String& settingsPath, const juce::String& feedUrl, int instances)
{
    auto process = std::make_unique<juce::ChildProcess>();

    if (! process->start (juce::StringArray { SOSTRA_SETTINGS_WRITER, "--check", settingsPath, feedUrl, juce::String (instances) }))
        return {};

    return process;
}
} // namespace

TEST_F (UpdateCheckerTest, ManyInstancesInManyProcessesMakeOneRequest)
{
    constexpr int numProcesses = 3;
    constexpr int instancesEach = 4;

    // Slow enough that every instance starts while the first request is still out.
    auto slow = LoopbackServer::Route { 200, feedJson ("1.1.0", downloadAddress) };
    slow.delayMs = 2500;
    server.route (feedPath, slow);

    const auto settingsPath = settingsPathFor();
    const auto feedUrl = server.url (feedPath);

    std::vector<std::unique_ptr<juce::ChildProcess>> processes;

    for (int p = 0; p < numProcesses; ++p)
    {
        processes.push_back (startCheckingProcess (settingsPath, feedUrl, instancesEach));
        ASSERT_NE (processes.back(), nullptr);
    }

    std::vector<std::unique_ptr<UpdateChecker>> checkers;

    for (int i = 0; i < instancesEach; ++i)
    {
        checkers.push_back (std::make_unique<UpdateChecker> (makeConfig (feedUrl, "1.0.0", settingsPath)));
        checkers.back()->startCheck();
    }

    for (auto& checker : checkers)
    {
        ASSERT_TRUE (pumpMessagesUntil ([&] { return checker->getStatus() != Status::checking; }, 30000));
        EXPECT_EQ (checker->getStatus(), Status::updateAvailable);
        EXPECT_EQ (checker->getLatestVersion(), "1.1.0");
        EXPECT_EQ (checker->getDownloadUrl(), downloadAddress);
    }

    for (auto& process : processes)
    {
        // One line per checker; debug builds of JUCE print a banner line of their own first.
        juce::StringArray lines;

        for (const auto& line : juce::StringArray::fromLines (process->readAllProcessOutput().trim()))
            if (! line.startsWith ("JUCE v"))
                lines.add (line);

        ASSERT_TRUE (process->waitForProcessToFinish (30000));
        EXPECT_EQ (lines.joinIntoString ("|"), juce::String::repeatedString ("3 1.1.0|", instancesEach).dropLastCharacters (1));
    }

    EXPECT_EQ (requestsFor (feedPath), 1);

    // The claim is gone once the result is cached.
    const auto cache = readCache (settingsPath);
    EXPECT_EQ (cache["latest_version"].toString(), "1.1.0");
    EXPECT_FALSE (cache.hasProperty ("check_claimed_utc")) << juce::JSON::toString (cache);
}

TEST_F (UpdateCheckerTest, ASharedCheckSharesItsFailureAndAnAbandonedClaimIsTakenOver)
{
    const auto feedUrl = server.url (feedPath);

    {
        // The feed answers late and with something that is not JSON: every waiting instance
        // learns of the failure instead of asking again in turn.
        auto broken = LoopbackServer::Route { 200, "<html>busy</html>" };
        broken.delayMs = 1000;
        server.route (feedPath, broken);

        std::vector<std::unique_ptr<UpdateChecker>> checkers;

        for (int i = 0; i < 4; ++i)
        {
            checkers.push_back (std::make_unique<UpdateChecker> (makeConfig (feedUrl, "1.0.0", settingsPathFor ("-failed"))));
            checkers.back()->startCheck();
        }

        for (auto& checker : checkers)
        {
            ASSERT_TRUE (pumpMessagesUntil ([&] { return checker->getStatus() != Status::checking; }, 10000));
            EXPECT_EQ (checker->getStatus(), Status::idle);
        }

        EXPECT_EQ (requestsFor (feedPath), 1);
    }

    // The claimant's instance is unloaded while its request hangs: an instance waiting on it asks
    // the feed itself.
    {
        const auto settingsPath = settingsPathFor ("-abandoned");
        server.route (feedPath, LoopbackServer::Route::neverAnswering());

        auto first = std::make_unique<UpdateChecker> (makeConfig (feedUrl, "1.0.0", settingsPath));
        first->startCheck();
        ASSERT_EQ (server.waitForRequests (2, 5000).size(), 2u);

        UpdateChecker second (makeConfig (feedUrl, "1.0.0", settingsPath));
        second.startCheck();
        pumpMessages (600);
        EXPECT_EQ (requestsFor (feedPath), 2) << "the second instance asked while the claim was live";

        server.route (feedPath, { 200, feedJson ("1.1.0", downloadAddress) });
        first.reset();

        ASSERT_TRUE (pumpMessagesUntil ([&] { return second.getStatus() != Status::checking; }, 10000));
        EXPECT_EQ (second.getStatus(), Status::updateAvailable);
        EXPECT_EQ (requestsFor (feedPath), 3);
    }
}

TEST_F (UpdateCheckerTest, AClaimOlderThanTheRequestsTimeOutIsTakenOver)
{
    // A claimant that died without a word (a crashed host) leaves its claim behind.
    const auto settingsPath = settingsPathFor();
    const auto stale = (juce::Time::getCurrentTime() - juce::RelativeTime::milliseconds (UpdateChecker::claimLifetimeMs + 1000)).toISO8601 (true);
    const auto live = (juce::Time::getCurrentTime() - juce::RelativeTime::milliseconds (UpdateChecker::claimLifetimeMs - 3000)).toISO8601 (true);
    server.route (feedPath, { 200, feedJson ("1.1.0", downloadAddress) });

    ASSERT_TRUE (SettingsStore (settingsPath).setValue ("updates", "check_claimed_utc", stale));
    UpdateChecker afterStaleClaim (makeConfig (server.url (feedPath), "1.0.0", settingsPath));
    afterStaleClaim.startCheck();
    ASSERT_TRUE (waitForCheck (afterStaleClaim));
    EXPECT_EQ (afterStaleClaim.getStatus(), Status::updateAvailable);
    EXPECT_EQ (requestsFor (feedPath), 1);

    // A live one is waited for until it runs out, then the checker asks the feed itself.
    const auto livePath = settingsPathFor ("-live");
    ASSERT_TRUE (SettingsStore (livePath).setValue ("updates", "check_claimed_utc", live));
    UpdateChecker afterLiveClaim (makeConfig (server.url (feedPath), "1.0.0", livePath));
    afterLiveClaim.startCheck();
    pumpMessages (1000);
    EXPECT_EQ (requestsFor (feedPath), 1);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return afterLiveClaim.getStatus() != Status::checking; }, 10000));
    EXPECT_EQ (afterLiveClaim.getStatus(), Status::updateAvailable);
    EXPECT_EQ (requestsFor (feedPath), 2);
}

TEST_F (UpdateCheckerTest, SettingsOutOfReachAreNoLicenceToAsk)
{
    // Another checker's live claim is on record, but the settings lock is held elsewhere for
    // longer than a look may wait: not knowing is not "no claim".
    const auto settingsPath = settingsPathFor();
    server.route (feedPath, { 200, feedJson ("1.1.0", downloadAddress) });
    const auto claim = juce::Time::getCurrentTime().toISO8601 (true);
    ASSERT_TRUE (SettingsStore (settingsPath).setValue ("updates", "check_claimed_utc", claim));

    UpdateChecker checker (makeConfig (server.url (feedPath), "1.0.0", settingsPath));

    {
        malvex::FileLock elsewhere (SettingsStore::getLockFile (SettingsStore (settingsPath).getSettingsFile()));
        ASSERT_TRUE (elsewhere.enter (0));
        checker.startCheck();
        juce::Thread::sleep (SettingsStore::defaultLockWaitMs + 500);
        EXPECT_EQ (requestsFor (feedPath), 0) << "asked the feed without knowing of the claim";
    }

    // The claimant finishes: its answer is shared, and still nobody else asked.
    ASSERT_TRUE (SettingsStore (settingsPath).updateSection ("updates", [] (const juce::var& current) {
        auto section = juce::var (current.getDynamicObject()->clone().release());
        section.getDynamicObject()->setProperty ("last_checked_utc", juce::Time::getCurrentTime().toISO8601 (true));
        section.getDynamicObject()->setProperty ("latest_version", "1.1.0");
        section.getDynamicObject()->setProperty ("download_url", downloadAddress);
        return section;
    }));

    ASSERT_TRUE (waitForCheck (checker));
    EXPECT_EQ (checker.getStatus(), Status::updateAvailable);
    EXPECT_EQ (requestsFor (feedPath), 0);
}

TEST_F (UpdateCheckerTest, AStoppingCheckerWaitsBrieflyForTheSettings)
{
    // The instance is unloaded while its request hangs and another holds the settings lock: it
    // gives its claim back if it can within a moment, and never keeps the host waiting for the
    // whole lock wait (which, added to others, could pass the time after which the thread is killed).
    server.route (feedPath, LoopbackServer::Route::neverAnswering());
    const auto settingsPath = settingsPathFor();

    auto checker = std::make_unique<UpdateChecker> (makeConfig (server.url (feedPath), "1.0.0", settingsPath));
    checker->startCheck();
    ASSERT_EQ (server.waitForRequests (1, 5000).size(), 1u);

    malvex::FileLock elsewhere (SettingsStore::getLockFile (SettingsStore (settingsPath).getSettingsFile()));
    ASSERT_TRUE (elsewhere.enter (0));

    const auto before = juce::Time::getMillisecondCounterHiRes();
    checker.reset();
    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - before;

    EXPECT_LT (elapsedMs, (double) SettingsStore::defaultLockWaitMs / 2);
    EXPECT_GE (elapsedMs, (double) SettingsStore::stoppingLockWaitMs - 50);
}

#if JUCE_LINUX && ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

TEST_F (UpdateCheckerTest, ACheckWhoseThreadCannotStartGoesBackToIdle)
{
    // In a child process that may not start another thread (a process limit of 0, which binds
    // only once the child is no longer root), so the checker's thread cannot start. The child
    // reports the status it ends with.
    server.route (feedPath, { 200, feedJson ("1.1.0", downloadAddress) });
    UpdateChecker checker (makeConfig (server.url (feedPath), "1.0.0", settingsPathFor()));

    const auto child = fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        if (geteuid() == 0 && (setgid (65534) != 0 || setuid (65534) != 0))
            _exit (101);

        const rlimit none { 0, 0 };

        if (setrlimit (RLIMIT_NPROC, &none) != 0)
            _exit (102);

        checker.startCheck();
        const auto threadStarted = checker.isThreadRunning();
        _exit (threadStarted ? 100 : (int) checker.getStatus());
    }

    int status = 0;
    ASSERT_EQ (waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_LT (WEXITSTATUS (status), 100) << "the child could not set up the limit, or the thread started anyway";
    EXPECT_EQ (WEXITSTATUS (status), (int) Status::idle);
}
#endif
