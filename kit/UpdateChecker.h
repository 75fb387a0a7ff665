#pragma once

#include "HttpRequest.h"
#include "SettingsStore.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <optional>

namespace malvex
{
/**
    Finds out in the background whether a newer release of the product exists, and tells its
    change listeners.

    A network check is made at most once a day per user: the last successful result is cached in
    the "updates" section of the settings file and reused while it is younger than 24 hours.
    Listeners are called on the message thread and read the result through the accessors.

    At most one check is in flight per user. The checker that asks the feed first records a claim
    in the "updates" section under the settings lock; every other checker, in this process or
    another, that finds a live claim asks nothing and takes the claimant's outcome instead: the
    result it caches, or its failure. A claim that the claimant gave up (its instance unloaded)
    or that outlived `claimLifetimeMs` is taken over by the next checker.
*/
class UpdateChecker : public juce::ChangeBroadcaster,
                      public juce::Thread
{
public:
    /** What the checker needs to know about the product. */
    struct Config
    {
        juce::String productSlug;    ///< carried along; the checker does not use it
        juce::String productName;    ///< carried along; the checker does not use it
        juce::String productVersion; ///< the running version, compared with the feed's
        juce::String feedUrl;        ///< full address of the update feed
        juce::String settingsPath;   ///< settings path of the cache, e.g. "MALVEX/Sostra"

        /** Asks the feed on every check instead of trusting a fresh cached answer, and still
            writes the cache. For a feed whose answer changes at will: a developer's or the
            tests' own server.
        */
        bool askFeedEveryTime = false;
    };

    /** Where the check stands. */
    enum class Status : int
    {
        idle = 0,           ///< nothing known (no check, or a check that failed)
        checking = 1,       ///< a network check is under way
        upToDate = 2,       ///< the feed names no newer release that can be downloaded
        updateAvailable = 3 ///< a newer release with a download address exists
    };

    /** The answer of one check, as the feed or the cache named it. */
    struct UpdateResult
    {
        Status status = Status::idle;
        juce::String latestVersion;
        juce::String downloadUrl; ///< always empty or a plain web address
        juce::String releaseNotesUrl;
    };

    /** The connection time-out of the feed request. */
    static constexpr int requestTimeoutMs = 10000;

    /** How long a claim keeps other checkers from asking the feed. */
    static constexpr int claimLifetimeMs = 2 * requestTimeoutMs;

    /** The longest the whole feed request may take, redirects included: well inside a claim's
        life, so that no claim runs out while its request is still under way.
    */
    static constexpr int requestTotalTimeoutMs = claimLifetimeMs * 3 / 4;

    /** Feed and cache texts longer than this many characters read as empty: nothing that long
        is a version or an address, and it would only bloat the settings file.
    */
    static constexpr int maxTextLength = 2048;

    /** Copies the record; starts nothing. */
    explicit UpdateChecker (Config config);

    /** Aborts a request in flight and waits for the thread. */
    ~UpdateChecker() override;

    /** Applies a cached result and, unless the cache is fresh, starts the background check.
        Works once; later calls do nothing.
    */
    void startCheck();

    /** True when a newer release with a download address is known. Any thread. */
    bool isUpdateAvailable() const;

    /** The current status. Any thread. */
    Status getStatus() const;

    /** The version text the feed named, exactly as sent. Any thread. */
    juce::String getLatestVersion() const;

    /** Where the newer release is downloaded; always empty or a plain web address. Any thread. */
    juce::String getDownloadUrl() const;

    /** Compares two dotted decimal versions, each with an optional leading "v" or "V":
        1 when a is newer, -1 when b is newer, 0 when they are equal or either is malformed,
        so that a malformed version never counts as newer.
    */
    static int compareVersions (const juce::String& a, const juce::String& b);

    /** The address if it can safely be handed to the system's browser launcher, otherwise an
        empty string (which means no update is offered).

        The download address comes from the network and is later opened with
        juce::URL::launchInDefaultBrowser. On Linux that puts the text inside double quotes on a
        /bin/sh command line, where "$(...)", backticks and quotes run commands, and it runs the
        text directly when it names an executable file; on Windows the shell starts whatever a
        path names. So only an absolute http or https address with a host, made of letters,
        digits and the characters -._~:/?#@%+=&,; (none of which a shell interprets inside
        double quotes), is accepted.
    */
    static juce::String sanitiseDownloadAddress (const juce::String& address);

    /** What a feed document or a cached "updates" section says for the running version:
        `updateAvailable` or `upToDate`, with its texts read as the feed's members are. Nothing
        when the value is not a JSON object.
    */
    static std::optional<UpdateResult> readRelease (const juce::var& document, const juce::String& runningVersion);

    /** readRelease of a feed answer's body; nothing when the body is not a JSON object. */
    static std::optional<UpdateResult> readFeed (const juce::String& body, const juce::String& runningVersion);

private:
    /** What a checker does about the feed, decided under the settings lock. */
    struct Turn
    {
        enum class Kind
        {
            useCache, ///< the cache became fresh meanwhile
            fetch,    ///< ask the feed (a claim was recorded, or none could be)
            wait,     ///< another checker's claim is live
            unknown   ///< the settings could not be looked at: a claim may be live
        };

        Kind kind = Kind::fetch;
        juce::String claim; ///< the claim recorded (fetch) or waited for (wait)
        juce::var cache;    ///< the fresh section (useCache)
    };

    /** How the wait for another checker's claim ended. */
    enum class WaitOutcome
    {
        succeeded,
        failed,
        takeOver,
        stopped
    };

    void run() override;

    /** The settings file, with a lock wait that fits the thread's state. */
    SettingsStore settings() const;

    Turn takeTurn();
    WaitOutcome waitForClaim (const juce::String& claim, juce::var& cache);
    void fetchFeed (const juce::String& claim, const UpdateResult& fallback);
    void releaseClaim (const juce::String& claim, bool failed) const;

    /** Applies the cached result if it names a newer release; true when the cache is fresh. */
    bool loadCachedResult();
    void saveCachedResult (const UpdateResult& result, const juce::String& claim) const;

    UpdateResult getResult() const;
    void setResult (const UpdateResult& result);

    static std::optional<juce::Array<int>> parseVersion (const juce::String& text);

    const Config config;

    mutable juce::SpinLock resultLock;
    UpdateResult result;

    std::atomic<bool> started { false };
    HttpRequest request;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateChecker)
};
} // namespace malvex
