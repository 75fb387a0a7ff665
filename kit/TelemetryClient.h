#pragma once

#include "HttpRequest.h"
#include "SettingsStore.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace malvex
{
/**
    Sends small anonymous usage pings (heartbeats) to the maker's usage endpoint, only with the
    user's consent, and keeps the little state this needs in the "telemetry" section of the
    product's settings file.

    A ping is asked for when the editor opens (sendHeartbeatNow), when the user gives consent
    (sendHeartbeat), and after a few seconds of host playback at most once a day per host
    process (trackPlayback and the timer). Each accepted request starts one run of the thread,
    which sends at most one POST. State is always re-read from the settings file, so the
    dialogs and a running ping see each other's writes. Members of the section that this
    release does not know are kept whenever it writes the section.

    Its change listeners hear of every consent choice it is given (setConsent, answerWelcome),
    whether or not the choice could be recorded, and read hasConsent() for what is on record: so
    whatever shows consent follows one path, whichever dialog the choice was made in.

    The client may be destroyed on any thread: some hosts end a plug-in instance on a thread of
    their own while the message thread is in the middle of the client's timer callback.
*/
class TelemetryClient : public juce::ChangeBroadcaster,
                        public juce::Thread
{
public:
    /** The product identity and timings the client works with. */
    struct Config
    {
        juce::String productSlug;     ///< sent as "product"
        juce::String productName;     ///< display name, for the dialogs; not sent
        juce::String productVersion;  ///< sent as "version"
        juce::String endpointUrl;     ///< full address of the usage endpoint
        juce::String settingsPath;    ///< e.g. "MALVEX/Sostra"
        juce::String pluginFormat;    ///< format word, sent as "format"
        juce::String consentVersion;  ///< consent counts only for this version of the text
        juce::String welcomeVersion;  ///< the welcome dialog is due until this is recorded
        bool internalBuild = false;   ///< marks builds for the maker's own use
        int startupDelayMs = 15000;   ///< wait before a ping run looks at consent
        int requestTimeoutMs = 10000; ///< connection time-out of the ping request
    };

    /** Copies the record; starts neither the thread nor the timer. */
    explicit TelemetryClient (Config config);

    /** Stops the timer, waiting for a timer callback under way on the message thread, cuts off
        a request in flight and waits for the thread to end. Safe on any thread.
    */
    ~TelemetryClient() override;

    /** True when the user's consent is on record for the current consent version. */
    bool hasConsent() const;

    /** Records the user's choice; turning consent off keeps the install id. True when the
        choice is on record (false when the settings file could not be written). Then tells the
        change listeners: before returning when called on the message thread, otherwise through
        a change message.
    */
    bool setConsent (bool enabled);

    /** True when the welcome dialog's current version has not been shown yet. False while the
        settings file cannot be read: the user may have answered already.
    */
    bool needsWelcome() const;

    /** Records that the current version of the welcome dialog has been shown. True when recorded. */
    bool markWelcomeShown();

    /** What became of an answer to the welcome. */
    struct WelcomeAnswer
    {
        bool recorded = false;       ///< this answer, consent and welcome version together, is on record
        bool answeredBefore = false; ///< an earlier answer to this welcome version stands; nothing was written
        bool consented = false;      ///< consent is on record afterwards (false when nothing could be read)
    };

    /** Records the user's answer to the current welcome: the consent choice and the welcome version
        in one write, or nothing at all. An answer to the same welcome version already on record
        (given in another editor or another process meanwhile) stands and is not written over.
        Then tells the change listeners, as setConsent does.
    */
    WelcomeAnswer answerWelcome (bool consent);

    /** Asks for a ping run; dropped while a run is under way (that run serves it). */
    void sendHeartbeat();

    /** Asks for a ping run that sends even if a ping was already sent today. If a run is under
        way and has not yet looked, that run is forced instead.
    */
    void sendHeartbeatNow();

    /** Sets up playback counting for the sample rate and starts the day's check timer.
        Never call it concurrently with trackPlayback.
    */
    void preparePlaybackTracking (double sampleRate);

    /** True while the day's check timer runs. */
    bool isTimerRunning() const noexcept;

    /** Audio thread, once per block: counts samples played. Wait-free and allocation-free. */
    void trackPlayback (int numSamples, bool isPlaying) noexcept;

    /** The paragraph shown beside the consent switch. */
    static juce::String getConsentText();

    /** The record the client was built with. */
    const Config& getConfig() const noexcept { return config; }

    /** The thread body: one ping run. */
    void run() override;

    /** Every 500 ms on the message thread: asks for the day's playback ping once the
        playback threshold has been crossed.
    */
    void timerCallback();

    /** Called on the message thread as each timer callback begins; lets a test hold a callback
        open. Set it before the timer starts.
    */
    std::function<void()> onTimerCallback;

private:
    class Ticker;

    struct TelemetryState
    {
        juce::String installId;
        juce::String firstSeenAtUtc;
        bool telemetryEnabled = false;
        juce::String consentVersion;
        juce::String welcomeVersion;
        juce::String lastPingDate;
    };

    /** The settings file, with a lock wait that fits the thread's state. */
    SettingsStore settings() const;

    TelemetryState loadState() const;

    /** Applies the change to the stored state in one locked read-modify-write, so a change made
        meanwhile by another thread or process is never written over with what was read before
        it. Returns whether the state was written; `state` receives what was stored (or, when
        the write failed, what the change made of the state it read).
    */
    bool changeState (const std::function<void (TelemetryState&)>& change, TelemetryState* state = nullptr) const;

    static TelemetryState stateFrom (const juce::var& section);

    /** The section to store for the state: a copy of the stored one with our members set. */
    juce::var sectionWith (const juce::var& current, const TelemetryState& state) const;

    void applyConsent (TelemetryState& state, bool enabled) const;
    WelcomeAnswer recordWelcomeAnswer (bool consent);

    /** Tells the change listeners that a consent choice was made. */
    void announceConsentChoice();
    bool consentHolds (const TelemetryState& state) const;
    void startRun();
    void runSteps();
    juce::String buildPayload (const TelemetryState& state) const;
    bool postPayload (const juce::String& text);

    const Config config;
    HttpRequest request;

    /** The timer, apart from the client so that it can outlive it until the message thread is
        done with it; its callbacks reach the client only while the client lives.
    */
    std::shared_ptr<Ticker> ticker;

    std::atomic<bool> sending { false };
    std::atomic<bool> forceSend { false };
    std::atomic<bool> skipStartDelay { false };
    std::atomic<juce::int64> playedSamples { 0 };
    juce::int64 thresholdSamples = 0;
    std::atomic<bool> thresholdReached { false };

    /** The local date, as yyyymmdd, on which a playback ping was last asked for by any client
        in this process; -1 before the first.
    */
    static std::atomic<juce::int64> lastPlaybackPingDay;

    JUCE_DECLARE_NON_COPYABLE (TelemetryClient)
};
} // namespace malvex
