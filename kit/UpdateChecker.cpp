#include "UpdateChecker.h"

#include "JsonText.h"
#include "SettingsStore.h"

namespace malvex
{
namespace
{
    const char* const cacheSection = "updates";

    /** A member that is missing or not a string reads as empty. */
    juce::String readText (const juce::var& object, const char* name)
    {
        const auto& value = object[name];
        return value.isString() ? value.toString() : juce::String();
    }

    bool isFreshCheckTime (juce::Time checkedAt)
    {
        // A time in the future (the clock was set back) counts as fresh until 24 hours after it.
        const auto ageHours = (double) (juce::Time::getCurrentTime().toMilliseconds() - checkedAt.toMilliseconds()) * 0.001 / 3600.0;
        return checkedAt.toMilliseconds() > 0 && ageHours < 24.0;
    }
} // namespace

UpdateChecker::UpdateChecker (Config configToUse)
    : juce::Thread ("UpdateChecker"),
      config (std::move (configToUse))
{
}

UpdateChecker::~UpdateChecker()
{
    // Aborting first ends a request that a server holds open without answering, so the thread
    // finishes by itself at once and the host unloading the plug-in never waits for it; the wait
    // below is only the last resort.
    request.abort();
    stopThread (5000);
}

void UpdateChecker::startCheck()
{
    if (started.exchange (true))
        return;

    if (config.feedUrl.isEmpty() || config.productVersion.isEmpty())
        return;

    // A feed on this machine is a developer's or a test's server: its answer changes at will, so
    // it is asked every time rather than trusted from the cache.
    const auto host = juce::URL (config.feedUrl).getDomain().toLowerCase();
    const auto isLocalFeed = host == "localhost" || host == "127.0.0.1" || host == "::1";

    if (! isLocalFeed && loadCachedResult())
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

    startThread();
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

bool UpdateChecker::loadCachedResult()
{
    const auto section = SettingsStore (config.settingsPath).getSection (cacheSection);

    if (section.getDynamicObject() == nullptr)
        return false;

    UpdateResult cached;
    cached.status = Status::updateAvailable;
    cached.latestVersion = readText (section, "latest_version");
    cached.downloadUrl = sanitiseDownloadAddress (readText (section, "download_url"));
    cached.releaseNotesUrl = readText (section, "release_notes_url");

    // "update_available" is for other readers; availability is worked out afresh because the
    // running version may have changed since the cache was written.
    if (compareVersions (cached.latestVersion, config.productVersion) > 0 && cached.downloadUrl.isNotEmpty())
    {
        setResult (cached);
        sendChangeMessage();
    }

    return isFreshCheckTime (juce::Time::fromISO8601 (readText (section, "last_checked_utc")));
}

void UpdateChecker::saveCachedResult (const UpdateResult& saved) const
{
    auto* object = new juce::DynamicObject();
    const juce::var section (object);

    object->setProperty ("last_checked_utc", juce::Time::getCurrentTime().toISO8601 (true));
    object->setProperty ("latest_version", saved.latestVersion);
    object->setProperty ("download_url", saved.downloadUrl);
    object->setProperty ("release_notes_url", saved.releaseNotesUrl);
    object->setProperty ("update_available", saved.status == Status::updateAvailable);

    // A settings file that cannot be written only means the next instance asks the feed again.
    SettingsStore (config.settingsPath).setSection (cacheSection, section);
}

void UpdateChecker::run()
{
    auto fallback = getResult();

    if (fallback.status == Status::checking)
        fallback.status = Status::idle;

    HttpRequest::Options options;
    options.url = config.feedUrl;
    options.extraHeaders = "Accept: application/json\r\n";
    options.connectionTimeoutMs = 10000;
    options.maxRedirects = 5;

    const auto response = request.perform (options);

    // An answer cut short, or longer than the request allows, is treated like one that is not
    // JSON: parsing the part that arrived could yield a wrong result that then sticks for a day.
    const auto feed = response.connected && response.complete ? JsonText::parse (response.body)
                                                              : juce::var();

    if (feed.getDynamicObject() == nullptr)
    {
        // Nothing is cached, so the next instance asks again.
        setResult (fallback);
        sendChangeMessage();
        return;
    }

    UpdateResult fetched;
    fetched.latestVersion = readText (feed, "latest_version");
    fetched.downloadUrl = sanitiseDownloadAddress (readText (feed, "download_url"));
    fetched.releaseNotesUrl = readText (feed, "release_notes_url");
    fetched.status = compareVersions (fetched.latestVersion, config.productVersion) > 0 && fetched.downloadUrl.isNotEmpty()
                         ? Status::updateAvailable
                         : Status::upToDate;

    setResult (fetched);
    sendChangeMessage();

    saveCachedResult (fetched);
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
