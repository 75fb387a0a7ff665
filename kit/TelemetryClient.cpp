#include "TelemetryClient.h"

#include "SettingsStore.h"
#include "PlatformWords.h"
#include "ThreadStop.h"

#include <cmath>

namespace malvex
{
std::atomic<juce::int64> TelemetryClient::lastPlaybackPingDay { -1 };

// The audio thread's hook must never take a lock hidden inside an atomic.
static_assert (std::atomic<juce::int64>::is_always_lock_free);
static_assert (std::atomic<bool>::is_always_lock_free);

namespace
{
    const juce::String sectionName ("telemetry");

    constexpr int playbackSeconds = 5;
    constexpr int timerIntervalMs = 500;
    constexpr int delaySliceMs = 100;

    // Still far beyond any real sample rate, and small enough to convert to an integer safely.
    constexpr double maxThresholdSamples = 1.0e15;

    juce::String now()
    {
        return juce::Time::getCurrentTime().toISO8601 (true);
    }

    /** The local calendar date, yyyy-mm-dd. */
    juce::String today()
    {
        return now().substring (0, 10);
    }

    juce::String readString (const juce::var& section, const char* name)
    {
        const auto& value = section[name];
        return value.isString() ? value.toString() : juce::String();
    }
} // namespace

//==============================================================================
/** JUCE calls a timer's callback on the message thread without holding anything that stopTimer
    waits for, so a client destroyed on another thread could be freed under a callback still
    running, or about to start. The timer therefore lives apart: the client's destructor cuts it
    off under the lock its callbacks hold, and the timer itself goes on the message thread.
*/
class TelemetryClient::Ticker final : public juce::Timer
{
public:
    explicit Ticker (TelemetryClient& client) : owner (&client) {}

    ~Ticker() override { stopTimer(); }

    void timerCallback() override
    {
        const juce::ScopedLock sl (lock);

        if (owner != nullptr)
            owner->timerCallback();
    }

    /** Waits for a callback under way to return; no later callback reaches the client. */
    void detach()
    {
        const juce::ScopedLock sl (lock);
        owner = nullptr;
    }

    /** Lets the timer go where JUCE can no longer be about to call it: at once on the message
        thread, otherwise on the message thread's next turn.
    */
    static void dispose (std::shared_ptr<Ticker> ticker)
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            ticker.reset();
            return;
        }

        // No new callbacks are scheduled; one JUCE has already picked is harmless once detached.
        ticker->stopTimer();

        // Without a message loop to post to, none can call the timer either, and it goes here.
        juce::MessageManager::callAsync ([kept = std::move (ticker)]() mutable { kept.reset(); });
    }

private:
    juce::CriticalSection lock;
    TelemetryClient* owner;

    JUCE_DECLARE_NON_COPYABLE (Ticker)
};

//==============================================================================
TelemetryClient::TelemetryClient (Config configToUse)
    : juce::Thread ("TelemetryClient"),
      config (std::move (configToUse)),
      ticker (std::make_shared<Ticker> (*this))
{
}

TelemetryClient::~TelemetryClient()
{
    // Hosts may end the instance on a thread of their own while the message thread runs the
    // timer's callback; once detached, nothing of the timer touches this client again. A
    // callback never waits for long (its settings access has a bounded lock wait), and on the
    // message thread none can be running now.
    ticker->detach();
    Ticker::dispose (std::move (ticker));

    // Neither a server that never answers nor a name lookup that hangs may hold up the host:
    // the request ends at once when aborted, and the thread with it.
    ThreadStop::stopAndWait (*this, [this] { request.abort(); });
}

//==============================================================================
TelemetryClient::TelemetryState TelemetryClient::stateFrom (const juce::var& section)
{
    TelemetryState state;

    if (section.getDynamicObject() == nullptr)
        return state;

    state.installId = readString (section, "install_id");
    state.firstSeenAtUtc = readString (section, "first_seen_at_utc");
    state.telemetryEnabled = (bool) section["telemetry_enabled"];
    state.consentVersion = readString (section, "consent_version");
    state.welcomeVersion = readString (section, "welcome_version");
    state.lastPingDate = readString (section, "last_ping_date");
    return state;
}

SettingsStore TelemetryClient::settings() const
{
    return SettingsStore::forThread (config.settingsPath, *this);
}

TelemetryClient::TelemetryState TelemetryClient::loadState() const
{
    return stateFrom (settings().getSection (sectionName));
}

juce::var TelemetryClient::sectionWith (const juce::var& current, const TelemetryState& state) const
{
    // Releases old and new share the section: whatever a newer release keeps in it, this one
    // writes back untouched, members it does not know and a newer layout's number alike.
    auto* stored = current.getDynamicObject();
    auto object = stored != nullptr ? stored->clone() : std::make_unique<juce::DynamicObject>();

    const auto& schema = current["schema"];

    if (! ((schema.isInt() || schema.isInt64()) && (juce::int64) schema > 1))
        object->setProperty ("schema", 1);

    object->setProperty ("install_id", state.installId);
    object->setProperty ("first_seen_at_utc", state.firstSeenAtUtc);
    object->setProperty ("telemetry_enabled", state.telemetryEnabled);
    object->setProperty ("consent_version", state.consentVersion);
    object->setProperty ("internal_build", config.internalBuild);
    object->setProperty ("welcome_version", state.welcomeVersion);
    object->setProperty ("last_ping_date", state.lastPingDate);
    return juce::var (object.release());
}

bool TelemetryClient::changeState (const std::function<void (TelemetryState&)>& change, TelemetryState* result) const
{
    TelemetryState changed;

    const auto written = settings().updateSection (sectionName, [&] (const juce::var& current) {
        changed = stateFrom (current);
        change (changed);
        return sectionWith (current, changed);
    });

    if (result != nullptr)
        *result = changed;

    return written;
}

bool TelemetryClient::consentHolds (const TelemetryState& state) const
{
    return state.telemetryEnabled
           && (config.consentVersion.isEmpty() || state.consentVersion == config.consentVersion);
}

//==============================================================================
bool TelemetryClient::hasConsent() const
{
    return config.settingsPath.isNotEmpty() && consentHolds (loadState());
}

void TelemetryClient::applyConsent (TelemetryState& state, bool enabled) const
{
    state.telemetryEnabled = enabled;

    // Written when consent is turned off too, so the record says which text was answered.
    if (config.consentVersion.isNotEmpty())
        state.consentVersion = config.consentVersion;

    if (enabled && state.installId.isEmpty())
    {
        state.installId = juce::Uuid().toDashedString();
        state.firstSeenAtUtc = now();
    }
}

bool TelemetryClient::setConsent (bool enabled)
{
    const auto recorded = config.settingsPath.isNotEmpty()
                          && changeState ([&] (TelemetryState& state) { applyConsent (state, enabled); });
    announceConsentChoice();
    return recorded;
}

void TelemetryClient::announceConsentChoice()
{
    // A switch the user has just flipped shows the record before the click is done with, so it
    // never shows a choice that could not be written, not even for a moment.
    if (juce::MessageManager::existsAndIsCurrentThread())
        sendSynchronousChangeMessage();
    else
        sendChangeMessage();
}

bool TelemetryClient::needsWelcome() const
{
    if (config.settingsPath.isEmpty() || config.welcomeVersion.isEmpty())
        return false;

    // A file that cannot be read now may well hold the user's answer: asking again would offer
    // consent switched on over an earlier "no".
    const auto read = settings().readSection (sectionName);

    return read.status != SettingsStore::ReadStatus::unavailable
           && stateFrom (read.value).welcomeVersion != config.welcomeVersion;
}

bool TelemetryClient::markWelcomeShown()
{
    if (config.settingsPath.isEmpty() || config.welcomeVersion.isEmpty())
        return false;

    return changeState ([this] (TelemetryState& state) { state.welcomeVersion = config.welcomeVersion; });
}

TelemetryClient::WelcomeAnswer TelemetryClient::answerWelcome (bool consent)
{
    const auto answer = recordWelcomeAnswer (consent);
    announceConsentChoice();
    return answer;
}

TelemetryClient::WelcomeAnswer TelemetryClient::recordWelcomeAnswer (bool consent)
{
    WelcomeAnswer answer;

    if (config.settingsPath.isEmpty() || config.welcomeVersion.isEmpty())
        return answer;

    TelemetryState state;

    answer.recorded = settings().updateSection (sectionName, [&] (const juce::var& current) {
        state = stateFrom (current);

        // Two editors may greet at once (a host reopens a project's plug-in windows), or another
        // host process may have asked too: the first answer given is the user's, and a second
        // welcome still ticked must not turn a "no" into a "yes".
        if (state.welcomeVersion == config.welcomeVersion)
        {
            answer.answeredBefore = true;
            return juce::var();
        }

        // Consent and the welcome go in one write: if it fails, neither is on record and the
        // welcome simply comes back.
        applyConsent (state, consent);
        state.welcomeVersion = config.welcomeVersion;
        return sectionWith (current, state);
    });

    answer.consented = (answer.recorded || answer.answeredBefore) && consentHolds (state);
    return answer;
}

//==============================================================================
void TelemetryClient::sendHeartbeat()
{
    if (config.productSlug.isEmpty() || config.productVersion.isEmpty()
        || config.endpointUrl.isEmpty() || config.settingsPath.isEmpty())
        return;

    // The run under way serves this request too.
    if (sending.exchange (true))
        return;

    startRun();
}

void TelemetryClient::sendHeartbeatNow()
{
    forceSend.store (true);
    sendHeartbeat();
}

void TelemetryClient::startRun()
{
    if (startThread())
        return;

    // The previous run clears `sending` as its very last act, so its thread can still be on
    // its way out; it has nothing left to do but return.
    waitForThreadToExit (1000);

    // Without a thread nobody would ever clear the flag, and every later ping would be dropped.
    if (! startThread())
        sending.store (false);
}

//==============================================================================
void TelemetryClient::preparePlaybackTracking (double sampleRate)
{
    const auto samples = sampleRate * playbackSeconds;

    thresholdSamples = (std::isfinite (samples) && samples > 0.0)
                           ? (juce::int64) juce::jmin (samples, maxThresholdSamples)
                           : 0;
    playedSamples.store (0);
    thresholdReached.store (false);

    if (thresholdSamples > 0)
        ticker->startTimer (timerIntervalMs);
}

bool TelemetryClient::isTimerRunning() const noexcept
{
    return ticker->isTimerRunning();
}

void TelemetryClient::trackPlayback (int numSamples, bool isPlaying) noexcept
{
    if (! isPlaying || numSamples <= 0 || thresholdSamples <= 0 || thresholdReached.load())
        return;

    const auto old = playedSamples.fetch_add (numSamples);

    if (old < thresholdSamples && old + numSamples >= thresholdSamples)
        thresholdReached.store (true);
}

void TelemetryClient::timerCallback()
{
    if (onTimerCallback)
        onTimerCallback();

    if (! thresholdReached.exchange (false))
        return;

    // Counting starts again: after midnight the next crossing asks for the new day's ping,
    // and the day rule keeps repeats out until then.
    playedSamples.store (0);

    const auto date = today();
    const auto day = date.removeCharacters ("-").getLargeIntValue();

    auto claimed = lastPlaybackPingDay.load();

    if (claimed == day)
        return;

    // Only one client in the process claims a given day, even when several cross together.
    if (! lastPlaybackPingDay.compare_exchange_strong (claimed, day))
        return;

    const auto state = loadState();

    if (consentHolds (state) && state.lastPingDate != date)
    {
        // Left set if the request is dropped, so the run under way or the next one starts at once.
        skipStartDelay.store (true);
        sendHeartbeat();
    }
}

//==============================================================================
void TelemetryClient::run()
{
    runSteps();

    // Every way out of a run ends here, so the next request starts a new run.
    sending.store (false);
}

void TelemetryClient::runSteps()
{
    if (! skipStartDelay.exchange (false))
    {
        for (auto remaining = juce::jmax (0, config.startupDelayMs); remaining > 0; remaining -= delaySliceMs)
        {
            if (threadShouldExit())
                return;

            wait (juce::jmin (remaining, delaySliceMs));
        }

        if (threadShouldExit())
            return;
    }

    auto state = loadState();

    if (! consentHolds (state))
        return;

    const auto date = today();
    const auto force = forceSend.exchange (false);

    if (state.lastPingDate == date && ! force)
        return;

    if (state.installId.isEmpty() || state.firstSeenAtUtc.isEmpty())
    {
        // Worked out from the file as it is under the lock: another instance may have given
        // the install its id a moment ago, or the user may have withdrawn consent.
        changeState ([] (TelemetryState& stored) {
            if (stored.installId.isEmpty())
            {
                stored.installId = juce::Uuid().toDashedString();
                stored.firstSeenAtUtc = now();
            }
            else if (stored.firstSeenAtUtc.isEmpty())
            {
                stored.firstSeenAtUtc = now();
            }
        },
                     &state);

        if (! consentHolds (state) || threadShouldExit())
            return;
    }

    if (threadShouldExit() || ! postPayload (buildPayload (state)))
        return;

    // Only the date is set: consent or the welcome record may have changed while the request
    // was out, and that change stands.
    changeState ([&date] (TelemetryState& stored) { stored.lastPingDate = date; });
}

juce::String TelemetryClient::buildPayload (const TelemetryState& state) const
{
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("schema", 1);
    payload->setProperty ("product", config.productSlug);
    payload->setProperty ("version", config.productVersion);
    payload->setProperty ("install_id", state.installId);
    payload->setProperty ("first_seen_at", state.firstSeenAtUtc);
    payload->setProperty ("platform", PlatformWords::platform());
    payload->setProperty ("arch", PlatformWords::architecture());
    payload->setProperty ("format", config.pluginFormat);
    payload->setProperty ("consent_version", state.consentVersion);
    payload->setProperty ("internal_build", config.internalBuild);
    payload->setProperty ("event_type", "daily_heartbeat");
    payload->setProperty ("event_at", now());

    return juce::JSON::toString (juce::var (payload), false, 15);
}

bool TelemetryClient::postPayload (const juce::String& text)
{
    HttpRequest::Options options;
    options.url = config.endpointUrl;
    options.post = true;
    options.body = text;
    options.extraHeaders = "Accept: application/json\r\nContent-Type: application/json\r\n";
    options.connectionTimeoutMs = config.requestTimeoutMs;
    options.maxRedirects = 5;

    // The answer's body is never interpreted; only its status counts.
    const auto response = request.perform (options);
    return response.connected && response.statusCode >= 200 && response.statusCode <= 299;
}

//==============================================================================
juce::String TelemetryClient::getConsentText()
{
    return juce::String ("Send minimal, anonymous usage data (like OS and app version) when the app is opened, "
                         "after a few seconds of host playback at most once daily")
           + "." + " " + "We never collect MIDI data, presets, or personal info.";
}
} // namespace malvex
