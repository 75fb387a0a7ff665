#pragma once

#include "HttpRequest.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace malvex
{
/** What the support form sends: the user's reply address and message, the product identity and
    an optional snapshot of the plug-in's state.
*/
struct SupportRequest
{
    juce::String replyEmail;     ///< the address the maker replies to
    juce::String message;        ///< the user's description of the problem
    juce::String productSlug;    ///< e.g. "sostra"
    juce::String productName;    ///< display name
    juce::String productVersion; ///< running version
    juce::String platform;       ///< platform word, e.g. "windows"
    juce::String pluginFormat;   ///< format word, e.g. "vst3"
    juce::String projectJson;    ///< snapshot JSON text, or empty to send none
};

/** The outcome of one support request, for the form to show. */
struct SupportResponse
{
    bool ok = false;        ///< the support service accepted the request
    int statusCode = 0;     ///< HTTP status of the answer; 0 when no connection was made
    juce::String message;   ///< text for the user
    juce::String requestId; ///< the service's reference for the request; empty when none
};

/**
    Posts one support request at a time to the maker's support endpoint on a background thread
    and hands the outcome back to the message thread.

    The reply address and the message are the user's private data: they go into the request
    body and nowhere else.
*/
class SupportRequestClient : public juce::Thread
{
public:
    struct Config
    {
        juce::String endpointUrl;     ///< full address of the support endpoint
        int requestTimeoutMs = 10000; ///< connection time-out of the request
    };

    using Callback = std::function<void (const SupportResponse&)>;

    /** The service's texts ("message", "requestId") longer than this many characters read as empty. */
    static constexpr int maxAnswerTextLength = 2048;

    /** What an answer that arrived means for the user: the outcome, the text to show and the
        service's reference.
    */
    static SupportResponse interpretAnswer (const HttpRequest::Response& answer);

    explicit SupportRequestClient (Config config);

    /** Cancels a request in flight and waits for the thread to end. */
    ~SupportRequestClient() override;

    /** Message thread: starts sending the request. `onComplete` is later called once on the
        message thread with the outcome. Returns false, storing nothing, while a request is still
        running or when `onComplete` is empty.
    */
    bool send (SupportRequest request, Callback onComplete);

    /** Message thread: abandons the request in flight. No callback arrives for any request sent
        before this call, even one whose answer was already on its way to the message thread.
    */
    void cancel();

    /** The thread body: sends the stored request and interprets the answer. */
    void run() override;

private:
    void complete (SupportResponse response);
    void abandonCurrentRequest();

    const Config config;
    juce::CriticalSection lock;
    SupportRequest pending;
    Callback callback;

    // A fresh request per send, as an aborted one cannot be used again; shared with the thread
    // so that a thread that outlives its wait never sees it destroyed.
    std::shared_ptr<HttpRequest> http;

    // Cleared on the message thread by cancel() and the destructor; a callback already posted
    // checks it there before it runs.
    std::shared_ptr<std::atomic<bool>> deliveryWanted;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SupportRequestClient)
};
} // namespace malvex
