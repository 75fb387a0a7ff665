#include "UpdateChecker.h"

#include "JsonText.h"
#include "SettingsStore.h"
#include "ThreadStop.h"

namespace malvex
{
namespace
{
    const char* const cacheSection = "updates";

    // Written beside the cache members while a check is in flight, and when one failed.
    const char* const claimMember = "check_claimed_utc";
    const char* const failedMember = "check_failed_utc";

    constexpr int claimPollMs = 250;
    constexpr juce::int64 dayMs = 24 * 60 * 60 * 1000;

    /** A member that is missing, not a string, or implausibly long reads as empty. */
    juce::String readText (const juce::var& object, const char* name)
    {
        const auto& value = object[name];

        if (! value.isString())
            return {};

        auto text = value.toString();
        return text.length() <= UpdateChecker::maxTextLength ? text : juce::String();
    }

    juce::int64 millisecondsOf (const juce::String& isoTime)
    {
        return isoTime.isEmpty() ? 0 : juce::Time::fromISO8601 (isoTime).toMilliseconds();
    }

    juce::String now()
    {
        return juce::Time::getCurrentTime().toISO8601 (true);
    }

    bool isFreshCheckTime (juce::int64 checkedAtMs)
    {
        // A time a little in the future (the clock was set back) counts as fresh until 24 hours
        // after it; one more than a day ahead is a clock error or an edited file, and would
        // otherwise switch checks off until that date.
        const auto ageMs = juce::Time::getCurrentTime().toMilliseconds() - checkedAtMs;
        return checkedAtMs > 0 && ageMs < dayMs && ageMs >= -dayMs;
    }

    bool isLiveClaim (const juce::String& claim)
    {
        const auto claimedAtMs = millisecondsOf (claim);
        const auto ageMs = juce::Time::getCurrentTime().toMilliseconds() - claimedAtMs;
        return claimedAtMs > 0 && ageMs < UpdateChecker::claimLifetimeMs && ageMs > -UpdateChecker::claimLifetimeMs;
    }

    /** The section as an object that can be changed and stored, keeping what it holds. */
    juce::var editableCopy (const juce::var& section)
    {
        if (auto* object = section.getDynamicObject())
            return juce::var (object->clone().release());

        return juce::var (new juce::DynamicObject());
    }
} // namespace

UpdateChecker::UpdateChecker (Config configToUse)
    : juce::Thread ("UpdateChecker"),
      config (std::move (configToUse))
{
}

UpdateChecker::~UpdateChecker()
{
    // Aborting ends a request whatever the network does (a server that never answers, a name
    // lookup that hangs), so the thread finishes by itself at once and the host unloading the
    // plug-in barely waits for it.
    ThreadStop::stopAndWait (*this, [this] { request.abort(); });
}

SettingsStore UpdateChecker::settings() const
{
    return SettingsStore::forThread (config.settingsPath, *this);
}

void UpdateChecker::startCheck()
{
    if (started.exchange (true))
        return;

    if (config.feedUrl.isEmpty() || config.productVersion.isEmpty())
        return;

    if (! config.askFeedEveryTime && loadCachedResult())
        return;

    // A stale cached result that already names a newer release stays visible during the check.
    bool changed = false;

    {
        const juce::SpinLock::ScopedLockType lock (resultLock);

        if (result.status != Status::updateAvailable)
        {
            result.status = Status::checking;
            changed = true;
        }
    }

    if (changed)
        sendChangeMessage();

    if (startThread())
        return;

    // Without a thread nothing would ever end the check: it would say "checking" for good.
    {
        const juce::SpinLock::ScopedLockType lock (resultLock);

        if (result.status == Status::checking)
            result.status = Status::idle;
    }

    sendChangeMessage();
}

bool UpdateChecker::isUpdateAvailable() const
{
    return getStatus() == Status::updateAvailable;
}

UpdateChecker::Status UpdateChecker::getStatus() const
{
    const juce::SpinLock::ScopedLockType lock (resultLock);
    return result.status;
}

juce::String UpdateChecker::getLatestVersion() const
{
    return getResult().latestVersion;
}

juce::String UpdateChecker::getDownloadUrl() const
{
    return getResult().downloadUrl;
}

UpdateChecker::UpdateResult UpdateChecker::getResult() const
{
    const juce::SpinLock::ScopedLockType lock (resultLock);
    return result;
}

void UpdateChecker::setResult (const UpdateResult& newResult)
{
    const juce::SpinLock::ScopedLockType lock (resultLock);
    result = newResult;
}

std::optional<UpdateChecker::UpdateResult> UpdateChecker::readRelease (const juce::var& document,
                                                                       const juce::String& runningVersion)
{
    if (document.getDynamicObject() == nullptr)
        return std::nullopt;

    UpdateResult release;
    release.latestVersion = readText (document, "latest_version");
    release.downloadUrl = sanitiseDownloadAddress (readText (document, "download_url"));
    release.releaseNotesUrl = readText (document, "release_notes_url");
    release.status = compareVersions (release.latestVersion, runningVersion) > 0 && release.downloadUrl.isNotEmpty()
                         ? Status::updateAvailable
                         : Status::upToDate;
    return release;
}

std::optional<UpdateChecker::UpdateResult> UpdateChecker::readFeed (const juce::String& body,
                                                                    const juce::String& runningVersion)
{
    return readRelease (JsonText::parse (body), runningVersion);
}

bool UpdateChecker::loadCachedResult()
{
    const auto section = settings().getSection (cacheSection);
    const auto cached = readRelease (section, config.productVersion);

    if (! cached.has_value())
        return false;

    // "update_available" is for other readers; availability is worked out afresh because the
    // running version may have changed since the cache was written.
    if (cached->status == Status::updateAvailable)
    {
        setResult (*cached);
        sendChangeMessage();
    }

    return isFreshCheckTime (millisecondsOf (readText (section, "last_checked_utc")));
}

void UpdateChecker::saveCachedResult (const UpdateResult& saved, const juce::String& claim) const
{
    // A settings file that cannot be written only means the next instance asks the feed again.
    settings().updateSection (cacheSection, [&] (const juce::var& current) {
        auto* object = new juce::DynamicObject();
        const juce::var section (object);

        object->setProperty ("last_checked_utc", now());
        object->setProperty ("latest_version", saved.latestVersion);
        object->setProperty ("download_url", saved.downloadUrl);
        object->setProperty ("release_notes_url", saved.releaseNotesUrl);
        object->setProperty ("update_available", saved.status == Status::updateAvailable);

        // Another checker's claim, taken after ours ran out, is its own business.
        const auto currentClaim = readText (current, claimMember);

        if (currentClaim.isNotEmpty() && currentClaim != claim)
            object->setProperty (claimMember, currentClaim);

        return section;
    });
}

UpdateChecker::Turn UpdateChecker::takeTurn()
{
    Turn turn;
    auto looked = false;

    const auto recorded = settings().updateSection (cacheSection, [&] (const juce::var& current) {
        looked = true;

        // Another checker may have finished since this one found the cache stale.
        if (! config.askFeedEveryTime && readRelease (current, config.productVersion).has_value()
            && isFreshCheckTime (millisecondsOf (readText (current, "last_checked_utc"))))
        {
            turn.kind = Turn::Kind::useCache;
            turn.cache = current;
            return juce::var();
        }

        const auto claim = readText (current, claimMember);

        if (isLiveClaim (claim))
        {
            turn.kind = Turn::Kind::wait;
            turn.claim = claim;
            return juce::var();
        }

        turn.kind = Turn::Kind::fetch;
        turn.claim = now();

        auto section = editableCopy (current);
        section.getDynamicObject()->setProperty (claimMember, turn.claim);
        return section;
    });

    // Not knowing whether another checker holds a claim is not the same as knowing none does.
    if (! looked)
        return { Turn::Kind::unknown, {}, {} };

    // A claim that could not be recorded (no settings file can be written) still lets this
    // checker ask the feed, as it would without the rule; it just has no claim to give back.
    if (turn.kind == Turn::Kind::fetch && ! recorded)
        turn.claim = {};

    return turn;
}

UpdateChecker::WaitOutcome UpdateChecker::waitForClaim (const juce::String& claim, juce::var& cache)
{
    const auto claimedAtMs = millisecondsOf (claim);

    for (;;)
    {
        if (threadShouldExit())
            return WaitOutcome::stopped;

        wait (claimPollMs);

        if (threadShouldExit())
            return WaitOutcome::stopped;

        const auto read = settings().readSection (cacheSection);

        // Settings out of reach say nothing about the claim: it is given up only once it is old.
        if (read.status == SettingsStore::ReadStatus::unavailable)
        {
            if (! isLiveClaim (claim))
                return WaitOutcome::takeOver;

            continue;
        }

        const auto& section = read.value;

        // The claimant's answer is cached after its claim, its failure noted after it.
        if (millisecondsOf (readText (section, "last_checked_utc")) >= claimedAtMs
            && readRelease (section, config.productVersion).has_value())
        {
            cache = section;
            return WaitOutcome::succeeded;
        }

        if (millisecondsOf (readText (section, failedMember)) >= claimedAtMs)
            return WaitOutcome::failed;

        if (readText (section, claimMember) != claim || ! isLiveClaim (claim))
            return WaitOutcome::takeOver;
    }
}

void UpdateChecker::releaseClaim (const juce::String& claim, bool failed) const
{
    if (claim.isEmpty())
        return;

    settings().updateSection (cacheSection, [&] (const juce::var& current) {
        if (readText (current, claimMember) != claim)
            return juce::var();

        auto section = editableCopy (current);
        auto* object = section.getDynamicObject();
        object->removeProperty (claimMember);

        // Checkers waiting on this claim share the failure rather than each asking in turn; a
        // checker that merely stopped leaves the claim to be taken over.
        if (failed)
            object->setProperty (failedMember, now());

        return section;
    });
}

void UpdateChecker::fetchFeed (const juce::String& claim, const UpdateResult& fallback)
{
    HttpRequest::Options options;
    options.url = config.feedUrl;
    options.extraHeaders = "Accept: application/json\r\n";
    options.connectionTimeoutMs = requestTimeoutMs;
    options.totalTimeoutMs = requestTotalTimeoutMs;
    options.maxRedirects = 5;

    const auto response = request.perform (options);

    // An answer cut short, or longer than the request allows, is treated like one that is not
    // JSON: parsing the part that arrived could yield a wrong result that then sticks for a day.
    const auto fetched = response.connected && response.complete ? readFeed (response.body, config.productVersion)
                                                                 : std::nullopt;

    if (! fetched.has_value())
    {
        // Nothing is cached, so the next instance asks again.
        releaseClaim (claim, ! request.isAborted());
        setResult (fallback);
        sendChangeMessage();
        return;
    }

    setResult (*fetched);
    sendChangeMessage();

    saveCachedResult (*fetched, claim);
}

void UpdateChecker::run()
{
    auto fallback = getResult();

    if (fallback.status == Status::checking)
        fallback.status = Status::idle;

    const auto startedAt = juce::Time::getMillisecondCounter();

    while (! threadShouldExit())
    {
        auto turn = takeTurn();

        if (turn.kind == Turn::Kind::unknown)
        {
            // Looked for again shortly. Settings that stay out of reach for as long as any claim
            // lives cannot hide a live claim made since; the feed is then asked without one.
            if ((int) (juce::Time::getMillisecondCounter() - startedAt) < claimLifetimeMs)
            {
                wait (claimPollMs);
                continue;
            }

            turn.kind = Turn::Kind::fetch;
        }

        if (turn.kind == Turn::Kind::fetch)
        {
            if (threadShouldExit())
            {
                releaseClaim (turn.claim, false);
                return;
            }

            fetchFeed (turn.claim, fallback);
            return;
        }

        juce::var cache = turn.cache;
        auto outcome = WaitOutcome::succeeded;

        if (turn.kind == Turn::Kind::wait)
            outcome = waitForClaim (turn.claim, cache);

        if (outcome == WaitOutcome::takeOver)
            continue;

        if (outcome == WaitOutcome::stopped)
            return;

        const auto shared = outcome == WaitOutcome::succeeded ? readRelease (cache, config.productVersion)
                                                              : std::nullopt;
        setResult (shared.value_or (fallback));
        sendChangeMessage();
        return;
    }
}

std::optional<juce::Array<int>> UpdateChecker::parseVersion (const juce::String& text)
{
    auto version = text.trim();

    if (version.startsWithChar ('v') || version.startsWithChar ('V'))
        version = version.substring (1);

    if (version.isEmpty())
        return std::nullopt;

    juce::StringArray tokens;
    tokens.addTokens (version, ".", "");

    if (tokens.isEmpty())
        return std::nullopt;

    juce::Array<int> components;

    for (const auto& token : tokens)
    {
        if (token.isEmpty() || ! token.containsOnly ("0123456789"))
            return std::nullopt;

        // getIntValue would wrap a component beyond 32 bits round to a small or negative number
        // and misorder it; such a version is malformed instead, so it never counts as newer.
        const auto digits = token.trimCharactersAtStart ("0");

        if (digits.length() > 10 || (digits.length() == 10 && digits.compare ("2147483647") > 0))
            return std::nullopt;

        components.add (token.getIntValue());
    }

    return components;
}

int UpdateChecker::compareVersions (const juce::String& a, const juce::String& b)
{
    const auto first = parseVersion (a);
    const auto second = parseVersion (b);

    if (! first.has_value() || ! second.has_value())
        return 0;

    const auto length = juce::jmax (first->size(), second->size());

    for (int i = 0; i < length; ++i)
    {
        const auto x = i < first->size() ? first->getUnchecked (i) : 0;
        const auto y = i < second->size() ? second->getUnchecked (i) : 0;

        if (x > y)
            return 1;

        if (x < y)
            return -1;
    }

    return 0;
}

juce::String UpdateChecker::sanitiseDownloadAddress (const juce::String& address)
{
    // Every one of these is literal to a shell inside double quotes, and none starts a
    // substitution, an escape or the end of the quoted text.
    static const juce::String allowedPunctuation ("-._~:/?#@%+=&,;");

    for (const auto c : address)
    {
        const auto isAsciiLetterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');

        if (! isAsciiLetterOrDigit && ! allowedPunctuation.containsChar (c))
            return {};
    }

    const auto schemeEnd = address.indexOf ("://");

    if (schemeEnd < 0)
        return {};

    const auto scheme = address.substring (0, schemeEnd);

    if (! scheme.equalsIgnoreCase ("http") && ! scheme.equalsIgnoreCase ("https"))
        return {};

    // The host sits between any "user@" and any ":port" of the authority.
    const auto rest = address.substring (schemeEnd + 3);
    const auto authorityEnd = rest.indexOfAnyOf ("/?#");
    const auto authority = authorityEnd < 0 ? rest : rest.substring (0, authorityEnd);
    const auto hostAndPort = authority.fromLastOccurrenceOf ("@", false, false);
    const auto host = hostAndPort.upToFirstOccurrenceOf (":", false, false);

    if (host.isEmpty())
        return {};

    return address;
}
} // namespace malvex
