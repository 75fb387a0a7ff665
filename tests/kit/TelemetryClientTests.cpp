// The usage-ping client against a real server on 127.0.0.1, with short start delays and the
// message loop pumped wherever its timer matters.

#include "FileLock.h"
#include "JsonText.h"
#include "SettingsStore.h"
#include "TelemetryClient.h"
#include "devsupport/ExitStatus.h"
#include "devsupport/LoopbackServer.h"
#include "devsupport/MessagePump.h"
#include "support/UnansweredLookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <limits>
#include <thread>
#include <memory>
#include <regex>
#include <utility>

using malvex::SettingsStore;
using malvex::TelemetryClient;

namespace
{
using Route = LoopbackServer::Route;

// Drives the client end to end against a loopback server and checks two results: the requests the
// server received and the section the client left in its settings file. The fixture gives a test
// its own server and settings path, and the helpers build a working configuration, seed the stored
// section and read it back. A typical test seeds or consents, asks for a ping, waits for the
// client's thread to end and then compares counts and stored values. That wait comes before the
// stored ping date is read, because the run records the date on its own thread.
const juce::String endpointPath ("/api/telemetry/heartbeat");
const juce::String consentVersion ("2026-07-10");
const juce::String welcomeVersion ("2026-07-10");

// The process's playback ping for today, once a test has used it up; it cannot be given back.
bool playbackDayUsed = false;

// Long enough for a test to act while a run is still waiting; short enough to keep tests quick.
constexpr int shortDelayMs = 300;

juce::String today()
{
    // The ISO text starts with the local date, so its first ten characters have the form
    // 2026-07-10, the same form in which last_ping_date is compared.
    return juce::Time::getCurrentTime().toISO8601 (true).substring (0, 10);
}

// The whole text has to fit the pattern, not just a part of it, so a stray character before or
// after a valid value fails the check.
bool matches (const juce::String& text, const char* pattern)
{
    return std::regex_match (text.toStdString(), std::regex (pattern));
}

// Accepts lower-case hex with dashes. The third group must start with 4, the version, and the
// fourth with 8, 9, a or b, the variant; the same 32 digits without dashes are refused.
bool isDashedV4Uuid (const juce::String& text)
{
    return matches (text, "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
}

// Asks for exactly three millisecond digits and a zone. 2026-07-10T09:05:00.120+02:00 passes, and
// so does a trailing Z for a zero offset, but +0200 without the colon does not.
bool isLocalTimeWithOffset (const juce::String& text)
{
    return matches (text, R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}([+-]\d{2}:\d{2}|Z))");
}

// Gives the names in the order the object holds them, so a comparison covers order as well as
// content. A value that is not an object gives an empty list, which makes the comparison fail
// instead of crashing.
juce::StringArray memberNames (const juce::var& object)
{
    juce::StringArray names;

    if (auto* o = object.getDynamicObject())
        for (const auto& property : o->getProperties())
            names.add (property.name.toString());

    return names;
}

/** Waits until the client's thread has finished its run. */
bool waitForRunToEnd (const TelemetryClient& client)
{
    // The loop is pumped during the wait, so timers and posted messages still get their turn.
    // False means the thread was still running after ten seconds. A run that never started also
    // counts as ended, so a test that needs proof of a run must check the thread, the requests or
    // the stored date as well.
    return pumpMessagesUntil ([&] { return ! client.isThreadRunning(); }, 10000);
}

// Collects log lines so that a test can search them afterwards. Lines may come from the client's
// thread while the test reads, so both methods take the same lock.
struct CapturingLogger : juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock sl (lock);
        lines.add (message);
    }

    juce::String text() const
    {
        const juce::ScopedLock sl (lock);
        // Joining under the lock returns a finished copy, which later log lines cannot change.
        return lines.joinIntoString ("\n");
    }

    juce::CriticalSection lock;
    juce::StringArray lines;
};

// Installs a logger for one scope. JUCE does not take ownership of it, so the logger must be
// declared first and outlive this object. Leaving the scope sets no logger at all; it does not
// bring back an earlier one.
struct ScopedLogger
{
    explicit ScopedLogger (juce::Logger& logger) { juce::Logger::setCurrentLogger (&logger); }
    ~ScopedLogger() { juce::Logger::setCurrentLogger (nullptr); }
};
} // namespace

// Keeps tests apart: the server is new for each test, so request counts start at zero, and the
// settings path carries the test's name, so consent, identity and ping dates do not leak from one
// test into another. Clients within a test share a path unless they ask for a variant, which is
// how two plugin instances are imitated.
class TelemetryClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test goes on without a
        // server.
        ASSERT_TRUE (server.isRunning()) << server.getError();
        server.route (endpointPath, Route (200, "{\"ok\": true}"));

        // Settings left by an earlier run of this test in the same home folder.
        const auto folder = SettingsStore (settingsPath()).getSettingsFile().getParentDirectory();

        // The trailing wildcard also removes the folders of the variants, such as the test's name
        // followed by "-fresh". A test name that begins another test's name would match that
        // test's folders too, so names must stay distinct in their beginnings.
        for (const auto& old : folder.getParentDirectory().findChildFiles (juce::File::findDirectories, false,
                                                                           folder.getFileName() + "*"))
            old.deleteRecursively();
    }

    /** A settings path of its own for each test, and for each `variant` within it. */
    static juce::String settingsPath (const juce::String& variant = {})
    {
        // The name comes from the test now running, so this works only while one is. Repeated
        // calls in one test give the same path: OnePingADayUnlessForced gives
        // MALVEX/Test-Telemetry-OnePingADayUnlessForced, and the variant "fresh" would add
        // "-fresh".
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return "MALVEX/Test-Telemetry-" + juce::String (info->name()) + (variant.isEmpty() ? "" : "-" + variant);
    }

    // Returns a configuration with which a consented ping goes through at once. Tests then change
    // the one field they are about, so a different outcome can be put down to that field.
    TelemetryClient::Config makeConfig (const juce::String& variant = {}, int startupDelayMs = 0) const
    {
        TelemetryClient::Config config;
        config.productSlug = "sostra";
        config.productName = "Sostra";
        config.productVersion = "1.0.0";
        config.endpointUrl = server.url (endpointPath);
        config.settingsPath = settingsPath (variant);
        config.pluginFormat = "vst3";
        config.consentVersion = consentVersion;
        config.welcomeVersion = welcomeVersion;
        config.startupDelayMs = startupDelayMs;
        config.requestTimeoutMs = 5000;
        return config;
    }

    static juce::var section (const TelemetryClient::Config& config)
    {
        // Reads through a store of its own, so a test compares what reached the settings and not
        // what the client object remembers. A section that was never written comes back void.
        return SettingsStore (config.settingsPath).getSection ("telemetry");
    }

    static void storeSection (const TelemetryClient::Config& config, const char* json)
    {
        // The text is parsed before it is stored, so values keep their JSON types. That lets a
        // test plant a number where the client expects a string.
        ASSERT_TRUE (SettingsStore (config.settingsPath).setSection ("telemetry", malvex::JsonText::parse (json)));
    }

    LoopbackServer server;
};

//==============================================================================
TEST_F (TelemetryClientTest, PingOutcomeDecidesWhetherTheDateIsRecorded)
{
    // Reaching the server and being recorded are separate results: a 500 arrives but leaves no
    // date, so the failed attempt does not count as the day's ping.
    struct Case
    {
        const char* name;
        juce::String endpoint;
        bool reachesServer;
        bool recorded;
    };

    server.route ("/no-content", Route (204, {}));
    server.route ("/failing", Route (500, "{\"error\": \"boom\"}"));
    Route moved;
    moved.redirectTo = endpointPath;
    server.route ("/moved", moved);

    const Case cases[] {
        { "200", server.url (endpointPath), true, true },
        { "204", server.url ("/no-content"), true, true },
        { "301 followed to 200", server.url ("/moved"), true, true },
        { "500", server.url ("/failing"), true, false },
        { "no server", LoopbackServer::unusedAddress (endpointPath), false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The server is shared by the cases, so arrivals are measured against the count at the
        // start of the case.
        const auto before = server.received().size();

        // The case name becomes part of the settings path, for example 301-followed-to-200.
        // Without a path for each case, the date recorded by the first one would still be there
        // when the failing ones are checked.
        auto config = makeConfig (juce::String (c.name).replaceCharacter (' ', '-'));
        config.endpointUrl = c.endpoint;
        TelemetryClient client (config);
        client.setConsent (true);

        client.sendHeartbeatNow();
        ASSERT_TRUE (waitForRunToEnd (client));

        // Compared with "more than before" and not with an exact number, since the followed
        // redirect can reach the server more than once for a single ping.
        EXPECT_EQ (server.received().size() > before, c.reachesServer);
        EXPECT_EQ (section (config)["last_ping_date"].toString(), c.recorded ? today() : juce::String());
    }
}

TEST_F (TelemetryClientTest, PostsTheHeartbeatPayload)
{
    auto config = makeConfig();
    // Set to true because a missing member would also read as false, and the check further down
    // could not tell the two apart.
    config.internalBuild = true;
    TelemetryClient client (config);
    client.setConsent (true);

    client.sendHeartbeatNow();
    const auto requests = server.waitForRequests (1, 10000);
    ASSERT_EQ (requests.size(), 1u);
    // The request arrives before the run is over, so the run is also waited for before the stored
    // section is read.
    ASSERT_TRUE (waitForRunToEnd (client));

    const auto& r = requests[0];
    EXPECT_EQ (r.method, "POST");
    EXPECT_EQ (r.path, endpointPath);
    EXPECT_EQ (r.headers["Content-Type"], "application/json");
    EXPECT_EQ (r.headers["Accept"], "application/json");

    const auto payload = malvex::JsonText::parse (r.body);
    // Stops here if the body is not a JSON object, because the member checks below would then only
    // repeat the same failure.
    ASSERT_NE (payload.getDynamicObject(), nullptr) << r.body;

    // JUCE's multi-line style, members in this order and no others.
    EXPECT_EQ (r.body, juce::JSON::toString (payload, false, 15));
    const juce::StringArray order { "schema", "product", "version", "install_id", "first_seen_at", "platform",
                                    "arch", "format", "consent_version", "internal_build", "event_type", "event_at" };
    EXPECT_EQ (memberNames (payload), order);

    // Looks for the order in the raw text as well as in the parsed object. The quotes belong to
    // the search: without them "version" would also be found inside "consent_version".
    for (int i = 1; i < order.size(); ++i)
        EXPECT_LT (r.body.indexOf ("\"" + order[i - 1] + "\""), r.body.indexOf ("\"" + order[i] + "\"")) << order[i];

    const auto stored = section (config);
    EXPECT_TRUE (payload["schema"].isInt());
    EXPECT_EQ ((int) payload["schema"], 1);
    EXPECT_EQ (payload["product"].toString(), "sostra");
    EXPECT_EQ (payload["version"].toString(), "1.0.0");
    EXPECT_TRUE (isDashedV4Uuid (payload["install_id"].toString())) << payload["install_id"].toString();
    // The identity sent must be the one on disk, or the next start of the product would report as
    // a different installation.
    EXPECT_EQ (payload["install_id"].toString(), stored["install_id"].toString());
    EXPECT_EQ (payload["first_seen_at"].toString(), stored["first_seen_at_utc"].toString());
    EXPECT_TRUE (isLocalTimeWithOffset (payload["first_seen_at"].toString()));
    // The words the usage service knows, whatever the build configuration says.
    const auto windows = juce::File::getSeparatorChar() == '\\';
    // The expected word is chosen by the path separator at run time: a backslash means Windows,
    // anything else is taken as Linux.
    EXPECT_EQ (payload["platform"].toString(), windows ? "windows" : "linux");
    EXPECT_EQ (payload["arch"].toString(), "x64");
    EXPECT_EQ (payload["format"].toString(), "vst3");
    EXPECT_EQ (payload["consent_version"].toString(), consentVersion);
    EXPECT_TRUE (payload["internal_build"].isBool());
    EXPECT_TRUE ((bool) payload["internal_build"]);
    EXPECT_EQ (payload["event_type"].toString(), "daily_heartbeat");
    EXPECT_TRUE (isLocalTimeWithOffset (payload["event_at"].toString())) << payload["event_at"].toString();
    EXPECT_EQ (payload["event_at"].toString().substring (0, 10), today());
}

TEST_F (TelemetryClientTest, FillsInMissingIdentityBeforeSending)
{
    // Each case lacks one half of the identity. In the second, first_seen_at_utc is the number 7,
    // which has to be treated as missing, while the valid install_id beside it must be kept.
    struct Case
    {
        const char* name;
        const char* stored;
        const char* keptInstallId; // nullptr: a new one is made
    };

    const Case cases[] {
        { "no-install-id", R"({"telemetry_enabled": true, "consent_version": "2026-07-10"})", nullptr },
        { "no-first-seen",
          R"({"telemetry_enabled": true, "consent_version": "2026-07-10", "install_id": "0f8fad5b-d9cb-469f-a165-70867728950e", "first_seen_at_utc": 7})",
          "0f8fad5b-d9cb-469f-a165-70867728950e" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = server.received().size();
        const auto config = makeConfig (c.name);
        // The record is written directly because giving consent through the client would create
        // the very identity values this test needs to be missing.
        storeSection (config, c.stored);

        TelemetryClient client (config);
        // An ordinary request is enough here: the stored record has no last_ping_date, so the
        // daily limit does not hold the ping back.
        client.sendHeartbeat();
        ASSERT_TRUE (waitForRunToEnd (client));

        const auto requests = server.received();
        // Exactly one more request than before, so the last one received belongs to this case.
        ASSERT_EQ (requests.size(), before + 1);
        const auto payload = malvex::JsonText::parse (requests.back().body);
        const auto stored = section (config);

        if (c.keptInstallId != nullptr)
            EXPECT_EQ (stored["install_id"].toString(), c.keptInstallId);
        else
            EXPECT_TRUE (isDashedV4Uuid (stored["install_id"].toString()));

        EXPECT_TRUE (isLocalTimeWithOffset (stored["first_seen_at_utc"].toString()));
        // What was sent and what was saved must agree. Values made up for the payload but not
        // stored would change with the next ping.
        EXPECT_EQ (payload["install_id"].toString(), stored["install_id"].toString());
        EXPECT_EQ (payload["first_seen_at"].toString(), stored["first_seen_at_utc"].toString());
        EXPECT_EQ (stored["last_ping_date"].toString(), today());
    }
}

//==============================================================================
TEST_F (TelemetryClientTest, ConsentRulesFollowTheStoredRecord)
{
    // Consent needs both the switch and a matching version. A stored number 20260710 does not
    // match, and neither does a missing version; only when the configuration names no version does
    // the switch alone decide, as the last case shows with 2025-01-01.
    struct Case
    {
        const char* name;
        const char* stored; // nullptr: no section
        juce::String configConsentVersion;
        bool expected;
    };

    const Case cases[] {
        { "absent", nullptr, consentVersion, false },
        { "on", R"({"telemetry_enabled": true, "consent_version": "2026-07-10"})", consentVersion, true },
        { "off", R"({"telemetry_enabled": false, "consent_version": "2026-07-10"})", consentVersion, false },
        { "other-version", R"({"telemetry_enabled": true, "consent_version": "2025-01-01"})", consentVersion, false },
        { "no-version", R"({"telemetry_enabled": true})", consentVersion, false },
        { "version-not-a-string", R"({"telemetry_enabled": true, "consent_version": 20260710})", consentVersion, false },
        { "any-version-counts", R"({"telemetry_enabled": true, "consent_version": "2025-01-01"})", {}, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto config = makeConfig (c.name);
        config.consentVersion = c.configConsentVersion;

        if (c.stored != nullptr)
            storeSection (config, c.stored);

        // A new client asks for each case, so the answer comes from the stored record and not from
        // an earlier call to setConsent.
        EXPECT_EQ (TelemetryClient (config).hasConsent(), c.expected);
    }

    // Without a settings file nothing is kept.
    auto unnamed = makeConfig();
    // With no settings path there is nowhere to keep an answer, so consent that was just given
    // must still read as not given.
    unnamed.settingsPath = {};
    TelemetryClient client (unnamed);
    client.setConsent (true);
    EXPECT_FALSE (client.hasConsent());
}

TEST_F (TelemetryClientTest, SetConsentKeepsTheIdentityAndRewritesTheSection)
{
    auto config = makeConfig();
    config.internalBuild = true;
    // The seed has an unknown member, a welcome version and an outdated consent version, in an
    // order the client would not choose itself. This shows which values are replaced and that
    // places are kept.
    storeSection (config, R"({"legacy": 1, "welcome_version": "w1", "consent_version": "2025-01-01"})");
    TelemetryClient client (config);

    // Declining still records which consent text was answered, and makes no identity.
    client.setConsent (false);
    auto stored = section (config);
    EXPECT_FALSE (client.hasConsent());
    EXPECT_EQ (stored["consent_version"].toString(), consentVersion);
    // A missing member reads as an empty string, so this holds as long as declining has not made
    // an identity.
    EXPECT_EQ (stored["install_id"].toString(), "");

    client.setConsent (true);
    stored = section (config);
    EXPECT_TRUE (client.hasConsent());
    EXPECT_EQ (memberNames (stored),
               juce::StringArray ({ "legacy", "welcome_version", "consent_version", "schema", "install_id", "first_seen_at_utc",
                                    "telemetry_enabled", "internal_build", "last_ping_date" }))
        << "the stored members keep their places, and the missing ones follow";
    EXPECT_EQ ((int) stored["legacy"], 1);
    EXPECT_EQ ((int) stored["schema"], 1);
    EXPECT_TRUE (stored["telemetry_enabled"].isBool());
    EXPECT_TRUE ((bool) stored["internal_build"]);
    EXPECT_EQ (stored["welcome_version"].toString(), "w1");
    EXPECT_EQ (stored["last_ping_date"].toString(), "");

    // Kept for the comparison after consent is withdrawn and given again: one installation keeps
    // its id and first-seen time through both changes.
    const auto installId = stored["install_id"].toString();
    const auto firstSeen = stored["first_seen_at_utc"].toString();
    EXPECT_TRUE (isDashedV4Uuid (installId)) << installId;
    EXPECT_TRUE (isLocalTimeWithOffset (firstSeen)) << firstSeen;

    client.setConsent (false);
    stored = section (config);
    EXPECT_FALSE (client.hasConsent());
    EXPECT_FALSE ((bool) stored["telemetry_enabled"]);
    EXPECT_EQ (stored["consent_version"].toString(), consentVersion);
    EXPECT_EQ (stored["install_id"].toString(), installId);
    EXPECT_EQ (stored["first_seen_at_utc"].toString(), firstSeen);

    client.setConsent (true);
    // Giving consent again must find the stored id and reuse it, not make a second one.
    EXPECT_EQ (section (config)["install_id"].toString(), installId);
}

TEST_F (TelemetryClientTest, AFreshSectionHasOnlyTheKnownMembersInOrder)
{
    const auto config = makeConfig();
    // Consent alone creates the full set of members, with the welcome version and ping date among
    // them, although no welcome was answered and no ping was sent.
    ASSERT_TRUE (TelemetryClient (config).setConsent (true));

    EXPECT_EQ (memberNames (section (config)),
               juce::StringArray ({ "schema", "install_id", "first_seen_at_utc", "telemetry_enabled", "consent_version",
                                    "internal_build", "welcome_version", "last_ping_date" }));
}

TEST_F (TelemetryClientTest, MembersOfANewerReleaseSurviveEveryWrite)
{
    // A newer release shares the section with this one: what it added, and its layout number,
    // must come through this release's writes untouched.
    const auto config = makeConfig();
    storeSection (config, R"({"schema": 2, "telemetry_enabled": false, "consent_version": "2026-07-10",
                              "welcome_version": "2025-01-01", "future_flag": true,
                              "future_counts": {"pings": 3, "days": ["2026-07-01", null]}})");
    // Joins the unknown members and the layout number into one line of text, so a single
    // comparison notices a lost member, a changed nested value or a lowered schema. The nested
    // object has an array with a null in it to cover values that are easily dropped in a rewrite.
    const auto newerMembers = [&] {
        const auto stored = section (config);
        return juce::JSON::toString (stored["future_flag"], true) + " " + juce::JSON::toString (stored["future_counts"], true)
               + " schema " + stored["schema"].toString();
    };
    const auto expected = newerMembers();
    // Checks the starting text against a literal first. Otherwise a member lost while seeding
    // would be missing from both sides of the later comparisons and they would still agree.
    ASSERT_EQ (expected, R"(true {"pings": 3, "days": ["2026-07-01", null]} schema 2)");

    TelemetryClient client (config);

    // The order matters: the welcome is declined first, and consent is given before the ping,
    // which would not be sent without it. The stored welcome version is an older one, so the first
    // answer counts as new and is recorded.
    const std::pair<const char*, std::function<void()>> writes[] {
        { "welcome answered", [&] { EXPECT_TRUE (client.answerWelcome (false).recorded); } },
        { "consent given", [&] { EXPECT_TRUE (client.setConsent (true)); } },
        { "ping sent", [&] {
             client.sendHeartbeatNow();
             // The date is written on the client's thread, so the section can be compared only
             // after the run has ended.
             ASSERT_TRUE (waitForRunToEnd (client));
             EXPECT_EQ (section (config)["last_ping_date"].toString(), today());
         } },
        { "welcome marked", [&] { EXPECT_TRUE (client.markWelcomeShown()); } },
    };

    for (const auto& [name, write] : writes)
    {
        SCOPED_TRACE (name);
        write();
        EXPECT_EQ (newerMembers(), expected);
    }

    EXPECT_TRUE (client.hasConsent());
    EXPECT_TRUE (isDashedV4Uuid (section (config)["install_id"].toString()));
}

TEST_F (TelemetryClientTest, WelcomeIsDueUntilItsVersionIsRecorded)
{
    // A welcome is due when the configuration names a version and the stored one is not the same
    // string. It is not due when there is no version to show or no settings path, since an answer
    // could not be recorded and the welcome would come back every time.
    struct Case
    {
        const char* name;
        const char* stored; // nullptr: no section
        juce::String configWelcomeVersion;
        bool emptySettingsPath;
        bool expected;
    };

    const Case cases[] {
        { "absent", nullptr, welcomeVersion, false, true },
        { "same", R"({"welcome_version": "2026-07-10"})", welcomeVersion, false, false },
        { "older", R"({"welcome_version": "2025-01-01"})", welcomeVersion, false, true },
        { "not-a-string", R"({"welcome_version": 20260710})", welcomeVersion, false, true },
        { "no-welcome-version", nullptr, {}, false, false },
        { "no-settings-path", nullptr, welcomeVersion, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto config = makeConfig (c.name);
        config.welcomeVersion = c.configWelcomeVersion;

        if (c.emptySettingsPath)
            config.settingsPath = {};

        if (c.stored != nullptr)
            storeSection (config, c.stored);

        EXPECT_EQ (TelemetryClient (config).needsWelcome(), c.expected);
    }

    // Recording the welcome leaves the consent alone, and consent leaves the welcome alone.
    const auto config = makeConfig();
    TelemetryClient client (config);
    client.setConsent (true);
    // Consent was recorded just above, yet the welcome is still due: the two answers are stored
    // separately.
    ASSERT_TRUE (client.needsWelcome());

    client.markWelcomeShown();
    EXPECT_FALSE (client.needsWelcome());
    EXPECT_EQ (section (config)["welcome_version"].toString(), welcomeVersion);
    EXPECT_TRUE (client.hasConsent());

    client.setConsent (false);
    EXPECT_FALSE (client.needsWelcome());
}

TEST_F (TelemetryClientTest, TheWelcomeWaitsWhileTheSettingsCannotBeRead)
{
    // The user answered "no" to an older welcome; a newer one is due.
    const auto config = makeConfig();
    // The section is seeded after the client has declined, so the older welcome version is in
    // place and the welcome is due before the lock is taken.
    TelemetryClient client (config);
    ASSERT_TRUE (client.setConsent (false));
    storeSection (config, R"({"telemetry_enabled": false, "consent_version": "2026-07-10", "welcome_version": "2025-01-01"})");
    ASSERT_TRUE (client.needsWelcome());

    // While the file cannot be read (here: its lock held elsewhere for longer than a read waits),
    // the earlier answer may still stand, so no welcome offers consent again.
    {
        malvex::FileLock elsewhere (SettingsStore::getLockFile (SettingsStore (config.settingsPath).getSettingsFile()));
        // Takes the lock without waiting. If this failed, the check below would run with the file
        // still readable and prove nothing.
        ASSERT_TRUE (elsewhere.enter (0));
        EXPECT_FALSE (client.needsWelcome());
    }

    // The lock is released at the end of the block. The welcome is due again, which shows that the
    // false answer before was for that moment and was not recorded as an answer.
    EXPECT_TRUE (client.needsWelcome());
    EXPECT_FALSE (client.hasConsent());
}

TEST_F (TelemetryClientTest, TheFirstAnswerToAWelcomeStands)
{
    // Two editors greeted at once; the user declines in one, then continues, still ticked, in the other.
    const auto config = makeConfig();
    // Both clients exist and both see the welcome as due before either answers, so the second
    // answers on knowledge that is already out of date.
    TelemetryClient first (config), second (config);
    ASSERT_TRUE (first.needsWelcome() && second.needsWelcome());

    const auto declined = first.answerWelcome (false);
    EXPECT_TRUE (declined.recorded);
    EXPECT_FALSE (declined.answeredBefore);
    EXPECT_FALSE (declined.consented);
    const auto file = SettingsStore (config.settingsPath).getSettingsFile();
    // Keeps the file's whole text and not just the section, so a change anywhere in it by the late
    // answer shows up.
    const auto afterDecline = file.loadFileAsString();

    // The result describes the answer on file, not the argument: true is passed, but consented
    // comes back false because the decline was there first.
    const auto late = second.answerWelcome (true);
    EXPECT_FALSE (late.recorded);
    EXPECT_TRUE (late.answeredBefore);
    EXPECT_FALSE (late.consented) << "the answer that stands is the decline";
    EXPECT_EQ (file.loadFileAsString(), afterDecline) << "the late answer wrote over the first";
    EXPECT_FALSE (second.hasConsent());

    // A release with a new welcome asks again, and that answer is recorded whole.
    auto next = config;
    next.welcomeVersion = "2026-09-01";
    const auto given = TelemetryClient (next).answerWelcome (true);
    EXPECT_TRUE (given.recorded);
    EXPECT_TRUE (given.consented);
    EXPECT_EQ (section (config)["welcome_version"].toString(), "2026-09-01");
    EXPECT_TRUE (isDashedV4Uuid (section (config)["install_id"].toString()));
    // This client was made before the new answer and still has the older welcome version. It sees
    // the consent because that is looked up in the shared record, and the consent version has not
    // changed.
    EXPECT_TRUE (first.hasConsent());

    // Nothing to answer without a settings file or a welcome version.
    for (auto field : { &TelemetryClient::Config::settingsPath, &TelemetryClient::Config::welcomeVersion })
    {
        auto unnamed = makeConfig ("unnamed");
        // Clears one field in each round, so settings path and welcome version are each shown to
        // be needed on their own.
        unnamed.*field = {};
        const auto answer = TelemetryClient (unnamed).answerWelcome (true);
        EXPECT_FALSE (answer.recorded || answer.answeredBefore || answer.consented);
    }

    // In the round without a welcome version the settings path was valid, so a void section shows
    // that nothing was written there.
    EXPECT_TRUE (section (makeConfig ("unnamed")).isVoid());
}

TEST_F (TelemetryClientTest, ListenersHearEveryConsentChoiceWithTheRecordItLeft)
{
    // What the record said each time the listener was called.
    struct Listener final : juce::ChangeListener
    {
        explicit Listener (TelemetryClient& c) : client (c) { client.addChangeListener (this); }
        ~Listener() override { client.removeChangeListener (this); }
        void changeListenerCallback (juce::ChangeBroadcaster*) override { heard.add (client.hasConsent()); }

        TelemetryClient& client;
        juce::Array<bool> heard;
    };

    const auto config = makeConfig();
    TelemetryClient client (config), other (config);
    Listener listener (client);

    // On the message thread, each choice made through this client is heard before it returns;
    // the welcome's too, and an answer that came second is heard with the first one's record.
    client.setConsent (true);
    client.setConsent (false);
    ASSERT_TRUE (other.answerWelcome (false).recorded);
    EXPECT_TRUE (client.answerWelcome (true).answeredBefore);
    EXPECT_EQ (listener.heard, juce::Array<bool> ({ true, false, false }));

    // A choice that cannot be written is heard as well, with the record as it stands: the
    // settings folder is a file.
    const auto folder = SettingsStore (config.settingsPath).getSettingsFile().getParentDirectory();
    ASSERT_TRUE (folder.deleteRecursively());
    ASSERT_TRUE (folder.create());
    EXPECT_FALSE (client.setConsent (true));
    EXPECT_EQ (listener.heard.getLast(), false);
    ASSERT_TRUE (folder.deleteFile());

    // From another thread, it arrives on the message thread.
    const auto before = listener.heard.size();
    std::thread ([&] { client.setConsent (true); }).join();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return listener.heard.size() > before; }, 2000));
    EXPECT_EQ (listener.heard.getLast(), true);
}

//==============================================================================
TEST_F (TelemetryClientTest, NothingIsSentWithoutConsent)
{
    const auto before = server.received().size();

    // No record at all, and consent given to an older text.
    const auto fresh = makeConfig ("fresh", shortDelayMs);
    const auto outdated = makeConfig ("outdated", shortDelayMs);
    // This record has the switch on and an install id; the outdated consent version is the only
    // thing that stands against sending.
    storeSection (outdated, R"({"telemetry_enabled": true, "consent_version": "2025-01-01", "install_id": "0f8fad5b-d9cb-469f-a165-70867728950e"})");

    TelemetryClient freshClient (fresh), outdatedClient (outdated);
    EXPECT_FALSE (outdatedClient.hasConsent());

    freshClient.sendHeartbeatNow();
    outdatedClient.sendHeartbeatNow();
    // The run starts even without consent, because consent is checked by the run after its delay
    // and not when the ping is requested. The start delay keeps the thread alive long enough for
    // this check.
    ASSERT_TRUE (freshClient.isThreadRunning());
    ASSERT_TRUE (waitForRunToEnd (freshClient));
    ASSERT_TRUE (waitForRunToEnd (outdatedClient));

    EXPECT_EQ (server.received().size(), before);
    // The refused run must leave no trace: no identity and no section for someone who never
    // agreed.
    EXPECT_TRUE (section (fresh).isVoid());
    EXPECT_EQ (section (outdated)["last_ping_date"].toString(), "");

    // Consenting again to the current text lets the next ping through.
    outdatedClient.setConsent (true);
    outdatedClient.sendHeartbeatNow();
    ASSERT_TRUE (waitForRunToEnd (outdatedClient));
    EXPECT_EQ (server.received().size(), before + 1);
}

TEST_F (TelemetryClientTest, MissingIdentityValuesStartNoRun)
{
    // Holds a pointer to the member to clear, so one loop can cover four configuration fields.
    struct Case
    {
        const char* name;
        juce::String TelemetryClient::Config::*field;
    };

    const Case cases[] {
        { "slug", &TelemetryClient::Config::productSlug },
        { "version", &TelemetryClient::Config::productVersion },
        { "endpoint", &TelemetryClient::Config::endpointUrl },
        { "settings-path", &TelemetryClient::Config::settingsPath },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto config = makeConfig (c.name);
        // Consent is recorded with the complete configuration before the field is cleared. The
        // missing field is then what stops the ping, and not a lack of consent.
        TelemetryClient (config).setConsent (true);
        config.*(c.field) = {};

        TelemetryClient client (config);
        client.sendHeartbeatNow();
        client.sendHeartbeat();
        // Unlike missing consent, an incomplete configuration is turned away before a thread
        // starts, for forced and ordinary requests alike.
        EXPECT_FALSE (client.isThreadRunning());
        ASSERT_TRUE (waitForRunToEnd (client));
    }

    EXPECT_TRUE (server.received().empty());
}

TEST_F (TelemetryClientTest, ConsentGivenWhileARunWaitsIsServedByThatRun)
{
    const auto config = makeConfig ({}, shortDelayMs);
    TelemetryClient client (config);

    client.sendHeartbeatNow();
    ASSERT_TRUE (client.isThreadRunning());

    // As the welcome dialog does when the user continues with the switch on.
    client.setConsent (true);
    // Joins the run that is already waiting and does not queue a second one, which is why a single
    // request is expected afterwards.
    client.sendHeartbeat();

    ASSERT_TRUE (waitForRunToEnd (client));
    EXPECT_EQ (server.received().size(), 1u);

    // The run has handed back its place: the next editor opening pings again.
    client.sendHeartbeatNow();
    ASSERT_TRUE (waitForRunToEnd (client));
    EXPECT_EQ (server.received().size(), 2u);
}

TEST_F (TelemetryClientTest, OnePingADayUnlessForced)
{
    const auto config = makeConfig();
    TelemetryClient client (config);
    client.setConsent (true);
    // A date in the past makes the first ordinary ping due, so the test also covers moving on from
    // an earlier day.
    ASSERT_TRUE (SettingsStore (config.settingsPath).setValue ("telemetry", "last_ping_date", "2000-01-01"));

    struct Step
    {
        const char* name;
        bool forced;
        // A running total and not a count for the step: 1, 1, 2, 3 means that the second ordinary
        // request sends nothing while both forced ones send.
        size_t requestsAfter;
    };

    const Step steps[] {
        { "first of the day", false, 1 },
        { "again the same day", false, 1 },
        { "editor opened", true, 2 },
        { "editor opened again", true, 3 },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.name);

        if (s.forced)
            client.sendHeartbeatNow();
        else
            client.sendHeartbeat();

        ASSERT_TRUE (waitForRunToEnd (client));
        EXPECT_EQ (server.received().size(), s.requestsAfter);
        EXPECT_EQ (section (config)["last_ping_date"].toString(), today());
    }
}

TEST_F (TelemetryClientTest, ForcedRequestDuringTheDelayForcesTheWaitingRun)
{
    const auto config = makeConfig ({}, shortDelayMs);
    TelemetryClient client (config);
    client.setConsent (true);
    // With today's date in place an ordinary run has nothing to do, so a request that arrives can
    // only come from the force.
    ASSERT_TRUE (SettingsStore (config.settingsPath).setValue ("telemetry", "last_ping_date", today()));

    // Today's ping is done, so this run alone would send nothing; the editor opens meanwhile.
    client.sendHeartbeat();
    ASSERT_TRUE (client.isThreadRunning());
    client.sendHeartbeatNow();
    // Two forced requests during one delay merge into one ping, so the expected total is 1 and not
    // 2.
    client.sendHeartbeatNow();

    ASSERT_TRUE (waitForRunToEnd (client));
    EXPECT_EQ (server.received().size(), 1u);

    // The force was used up by that run.
    client.sendHeartbeat();
    ASSERT_TRUE (waitForRunToEnd (client));
    EXPECT_EQ (server.received().size(), 1u);
}

//==============================================================================
TEST_F (TelemetryClientTest, PlaybackTrackingNeedsAPositiveSampleRate)
{
    // NaN and infinity are listed because simple comparisons miss them: NaN is not less than or
    // equal to zero, and infinity is greater than zero.
    const double rates[] { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity() };

    for (const auto rate : rates)
    {
        SCOPED_TRACE (rate);
        TelemetryClient client (makeConfig());
        client.preparePlaybackTracking (rate);
        EXPECT_FALSE (client.isTimerRunning());
    }

    TelemetryClient client (makeConfig());
    client.preparePlaybackTracking (48000.0);
    EXPECT_TRUE (client.isTimerRunning());
}

// The day of the playback ping is shared by the whole process, so this is the one test that lets
// a playback ping through.
TEST_F (TelemetryClientTest, PlaybackPingOncePerProcessPerDay)
{
    // Reads the old value and sets the flag in one step. The first pass gets false and goes on; a
    // repeat in the same process gets true and is skipped, since the day's playback ping is
    // already spent.
    if (std::exchange (playbackDayUsed, true))
        GTEST_SKIP() << "this process has already sent today's playback ping (repeated run)";

    // A start delay far longer than the test: the playback ping must not wait for it.
    const auto config = makeConfig ({}, 60000);
    // Both clients use the same settings, so the consent given through the first also covers the
    // second.
    TelemetryClient first (config), second (config);
    first.setConsent (true);
    ASSERT_TRUE (first.hasConsent());

    first.preparePlaybackTracking (48000.0);
    second.preparePlaybackTracking (48000.0);

    // Stopped transport, empty blocks and one sample short of five seconds: no ping.
    first.trackPlayback (480000, false);
    first.trackPlayback (0, true);
    first.trackPlayback (-512, true);
    // Five seconds at 48000 samples per second are 240000 samples, so 239999 is the largest count
    // that must stay silent. The 480000 samples above would be ten seconds, but the transport was
    // stopped.
    first.trackPlayback (239999, true);
    // The count is acted on by the timer, so the loop has to run before silence means anything.
    pumpMessages (700);
    EXPECT_TRUE (server.received().empty());

    // Both instances cross the threshold together: one ping for the process, at once.
    first.trackPlayback (1, true);
    // The first instance reaches 239999 + 1 = 240000 and the second gets 240000 in one block, so
    // both are over the threshold when the timers next run.
    second.trackPlayback (240000, true);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return server.received().size() >= 1; }, 5000));
    ASSERT_TRUE (waitForRunToEnd (first));
    // Both runs must be over before the count is trusted; a second ping could otherwise still be
    // on its way.
    ASSERT_TRUE (waitForRunToEnd (second));
    EXPECT_EQ (section (config)["last_ping_date"].toString(), today());

    // Five more seconds of playback the same day.
    first.trackPlayback (240000, true);
    second.trackPlayback (240000, true);
    // Gives both timers time to notice the new playback, so that an unchanged count of 1 shows the
    // daily limit at work.
    pumpMessages (1200);
    EXPECT_EQ (server.received().size(), 1u);
}

//==============================================================================
TEST_F (TelemetryClientTest, DestructionEndsARunPromptly)
{
    server.route ("/hang", Route::neverAnswering());

    // The last two numbers say how far the run must get before the client is destroyed: requests
    // the server has seen and name lookups begun. Both are 0 for the case that is still in its
    // start delay.
    struct Case
    {
        const char* name;
        juce::String url;
        int startupDelayMs;
        size_t requestsSeen;
        int lookupsSeen;
    };

    const Case cases[] {
        { "endpoint never answers", server.url ("/hang"), 0, 1, 0 },
        { "waiting out the start delay", server.url ("/hang"), 60000, 0, 0 },
        // Captive Wi-Fi or a dropped VPN: the name server takes the query and never answers.
        { "name lookup never answers", "http://" + UnansweredLookup::hostName ("usage") + "/hang", 0, 0, 1 },
    };

    CapturingLogger logger;
    const ScopedLogger loggerInUse (logger);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (c.lookupsSeen > 0 && ! UnansweredLookup::isAvailable())
        {
            std::cout << "[ SKIPPED  ] " << c.name << ": no stand-in for the system's name lookup here\n";
            // Skips this case alone. Marking the test as skipped would also give up the cases that
            // come after it.
            continue;
        }

        const auto before = server.received().size();
        const auto lookupsBefore = UnansweredLookup::lookupsStarted();

        auto config = makeConfig (juce::String (c.name).replaceCharacter (' ', '-'), c.startupDelayMs);
        config.endpointUrl = c.url;
        // Thirty seconds is far above the two seconds allowed below, so a prompt end cannot be the
        // request simply timing out.
        config.requestTimeoutMs = 30000;

        // Held by pointer so that the test picks the moment of destruction and can time it.
        auto client = std::make_unique<TelemetryClient> (config);
        client->setConsent (true);
        client->sendHeartbeatNow();
        ASSERT_TRUE (client->isThreadRunning());

        // Waits until the request has really arrived, so the client is destroyed while it is
        // blocked on the answer and not somewhere on the way there.
        if (c.requestsSeen > 0)
            ASSERT_EQ (server.waitForRequests (before + c.requestsSeen, 10000).size(), before + c.requestsSeen);

        // The same for the lookup: the run must be inside the name query, a stage in which there
        // is no connection yet that could be closed.
        if (c.lookupsSeen > 0)
            ASSERT_TRUE (UnansweredLookup::waitForLookups (lookupsBefore + c.lookupsSeen, 10000));

        const auto start = juce::Time::getMillisecondCounterHiRes();
        client.reset();
        const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;

        // Well before the last-resort wait, which would end by killing the thread.
        EXPECT_LT (elapsedMs, 2000.0);
        // JUCE logs a line about killing the thread when it has to stop one by force, so the
        // captured text shows whether the run ended by itself.
        EXPECT_FALSE (logger.text().containsIgnoreCase ("kill")) << logger.text();
        EXPECT_EQ (server.received().size(), before + c.requestsSeen);
        // A ping that was cut short must not count as today's, or the next start would not try
        // again.
        EXPECT_EQ (section (config)["last_ping_date"].toString(), "");
    }
}

TEST_F (TelemetryClientTest, DestructionOnAnotherThreadWaitsForATimerCallbackUnderWay)
{
    // Some hosts (LV2) destroy the instance on a thread of their own while the message thread
    // may be in the middle of the client's timer callback. The destructor must not return while
    // that callback still runs, nor leave one to start on a client that is gone; the sanitizer
    // builds see any use of the client after it is freed. Each round destroys the client at a
    // different moment of a callback held open for a while.
    std::atomic<int> callbacks { 0 };
    // How long a callback is held open. The pauses before destruction are chosen around this
    // value, so change the two together.
    constexpr int holdMs = 40;

    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE (round);
        auto client = std::make_unique<TelemetryClient> (makeConfig());
        // inCallback is true only while the callback runs, while entered stays true after the
        // first one. ranPastDestruction keeps what the host thread saw at the moment the
        // destructor returned.
        std::atomic<bool> inCallback { false }, entered { false }, destroyed { false }, ranPastDestruction { false };

        // Set before the timer is started, so the message thread cannot call it while it is being
        // assigned.
        client->onTimerCallback = [&] {
            inCallback.store (true);
            entered.store (true);
            juce::Thread::sleep (holdMs);
            ++callbacks;
            inCallback.store (false);
        };
        client->preparePlaybackTracking (48000.0);
        ASSERT_TRUE (client->isTimerRunning());

        std::thread host ([&] {
            // Waits for the first callback to begin, so destruction is aimed at one that is under
            // way. The limit on rounds lets the thread finish even if no callback ever comes.
            for (int waited = 0; ! entered.load() && waited < 5000; ++waited)
                juce::Thread::sleep (1);

            // Gives pauses of 0, 7, 14, 21, 28, 35, 42, 49, 6 and 13 ms over the ten rounds. Most
            // fall within the 40 ms hold; 42 and 49 fall just after it, near the point where the
            // callback returns.
            juce::Thread::sleep ((round * 7) % (holdMs + 10));
            client.reset();
            // Read straight after the destructor returns: true here means that the callback was
            // still running on the message thread.
            ranPastDestruction.store (inCallback.load());
            destroyed.store (true);
        });

        // The message thread must keep pumping while the other thread destroys the client, because
        // the callbacks run here and the destructor may have to wait for one.
        const auto done = pumpMessagesUntil ([&] { return destroyed.load(); }, 10000);
        // Joined before the check, since a fatal failure returns from the test and destroying a
        // thread that has not been joined ends the process.
        host.join();
        ASSERT_TRUE (done);
        EXPECT_FALSE (ranPastDestruction.load()) << "the client was destroyed under a running callback";
    }

    // The timers are gone with their clients.
    const auto before = callbacks.load();
    // Long enough for a timer left behind to fire; the counter lives outside the loop so that such
    // a call would be noticed.
    pumpMessages (700);
    EXPECT_EQ (callbacks.load(), before);
}

TEST_F (TelemetryClientTest, DestructionOnTheMessageThreadWithTheTimerRunning)
{
    // The usual case: no callback can be under way, and nothing is left waiting for the loop.
    std::atomic<int> callbacks { 0 };

    for (int round = 0; round < 3; ++round)
    {
        // Counts for this round alone, while callbacks goes on across the rounds for the check at
        // the end.
        std::atomic<int> calls { 0 };
        auto client = std::make_unique<TelemetryClient> (makeConfig());
        client->onTimerCallback = [&] {
            ++calls;
            ++callbacks;
        };
        client->preparePlaybackTracking (48000.0);
        // Destroys the client only after its timer has fired at least once, so the timer is known
        // to be live at that point.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return calls.load() > 0; }, 5000));

        const auto start = juce::Time::getMillisecondCounterHiRes();
        client.reset();
        // A destructor that waited here for a message to be handled would block the very thread
        // that handles messages; the time limit would show it.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0);
    }

    const auto before = callbacks.load();
    pumpMessages (700);
    EXPECT_EQ (callbacks.load(), before);
}

//==============================================================================
TEST_F (TelemetryClientTest, TheUsersLastWordStandsWhilePingsAndChecksRecord)
{
    // Pings and update checks keep recording, in this process and in two others, while the user
    // turns consent on and off. Whatever the user said last must be what the file says, right
    // after saying it and for as long as the user says nothing else; and no section is lost.
    const juce::String feedPath ("/api/updates/sostra.json");
    server.route (feedPath, Route (200, R"({"latest_version": "1.0.0", "download_url": "https://malvex.example/d"})"));

    const auto config = makeConfig();
    ASSERT_TRUE (SettingsStore (config.settingsPath).setValue ("ui", "scale", 1.25));

    std::vector<std::unique_ptr<juce::ChildProcess>> recorders;

    for (int p = 0; p < 2; ++p)
    {
        recorders.push_back (std::make_unique<juce::ChildProcess>());
        ASSERT_TRUE (recorders.back()->start (withExitStatusKept ({ SOSTRA_SETTINGS_WRITER, "--record", config.settingsPath,
                                                                    server.url (endpointPath), server.url (feedPath), "4000" }),
                                              juce::ChildProcess::wantStdErr));
    }

    TelemetryClient pinger (config);
    std::atomic<bool> stop { false };

    std::thread pings ([&] {
        while (! stop.load())
        {
            pinger.sendHeartbeatNow();
            juce::Thread::sleep (1);
        }
    });

    // The user's side runs on a thread of its own, where a store may wait its whole bound for the
    // lock: on the message thread, which waits far less, three writers flat out on a busy machine
    // can keep a read from its answer, and that is not a change written over (how long the
    // message thread waits has tests of its own).
    TelemetryClient user (config);
    int wrongAfterwards = 0, failedChanges = 0, changes = 0;

    std::thread userThread ([&] {
        juce::Random random (42);
        const auto endAt = juce::Time::getMillisecondCounter() + 3500;

        for (; juce::Time::getMillisecondCounter() < endAt; ++changes)
        {
            const auto on = changes % 2 == 0;

            if (! user.setConsent (on))
                ++failedChanges;

            juce::Thread::sleep (random.nextInt (4));

            if (user.hasConsent() != on)
                ++wrongAfterwards;
        }

        if (! user.setConsent (false))
            ++failedChanges;
    });
    userThread.join();

    ASSERT_EQ (failedChanges, 0) << "of " << changes + 1 << " changes";

    for (auto& recorder : recorders)
    {
        const auto output = recorder->readAllProcessOutput();
        EXPECT_TRUE (recorder->waitForProcessToFinish (30000));
        EXPECT_EQ (recorder->getExitCode(), 0u) << output;
    }

    stop.store (true);
    pings.join();
    ASSERT_TRUE (waitForRunToEnd (pinger));

    EXPECT_EQ (wrongAfterwards, 0) << "of " << changes << " changes, some were written over by a ping or a check";
    EXPECT_FALSE (user.hasConsent());
    EXPECT_FALSE ((bool) section (config)["telemetry_enabled"]);

    // The pings did happen, and every other section survived them.
    EXPECT_EQ (section (config)["last_ping_date"].toString(), today());
    EXPECT_TRUE (isDashedV4Uuid (section (config)["install_id"].toString()));
    EXPECT_EQ (SettingsStore (config.settingsPath).getNumber ("ui", "scale", 1.0), 1.25);
    EXPECT_EQ (SettingsStore (config.settingsPath).getSection ("updates")["latest_version"].toString(), "1.0.0");
}
