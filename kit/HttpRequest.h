#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace malvex
{
/**
    One HTTP request, run to its end on the calling background thread, that another thread can
    abort at any moment.

    The kit's clients own one each. Their destructors call abort() before they wait for their
    thread, so a server that accepts the connection and never answers cannot hold up a host
    that is unloading the plug-in.
*/
class HttpRequest
{
public:
    struct Options
    {
        juce::String url;
        bool post = false;         ///< POST `body` instead of a GET
        juce::String body;         ///< sent as UTF-8
        juce::String extraHeaders; ///< "Name: value" lines, each ended by "\r\n"
        int connectionTimeoutMs = 10000;
        /** The longest the whole request may take, redirects and a slowly trickling answer
            included; one cut off is incomplete (or, before any answer, not connected).
            0: no bound beyond the connection time-out and the stall limit.
        */
        int totalTimeoutMs = 0;
        int maxRedirects = 5;
        /** Follow redirects to https addresses only. A request that starts on https always does,
            so what it carries (a user's address and words) never goes out again in the clear;
            a refused redirect counts as no connection.
        */
        bool secureRedirectsOnly = false;
        int maxResponseBytes = 1 << 20; ///< a longer answer is cut off and reported as incomplete
    };

    struct Response
    {
        bool connected = false; ///< an answer arrived (the HTTP status line and headers)
        bool complete = false;  ///< the whole body arrived, within `maxResponseBytes`
        int statusCode = 0;     ///< of the final answer after redirects; 0 without one
        juce::String body;      ///< as UTF-8 text; what arrived when the body is incomplete
    };

    HttpRequest();
    ~HttpRequest();

    /** Performs the request and returns when it has finished, failed or been aborted. An
        aborted request returns a response that is not connected.
    */
    Response perform (const Options& options);

    /** From any thread: ends a running perform() promptly and makes every later one return at
        once. Cannot be undone.
    */
    void abort();

    /** True when the request may follow a redirect to the absolute address `target`: an https
        address always, an http one only when neither `secureRedirectsOnly` nor an https start
        forbids it.
    */
    static bool isRedirectAllowed (const Options& options, const juce::String& target);

    /** True once abort() has been called. */
    bool isAborted() const noexcept { return aborted.load(); }

private:
    struct Pimpl;
    std::unique_ptr<Pimpl> pimpl;
    std::atomic<bool> aborted { false };

    JUCE_DECLARE_NON_COPYABLE (HttpRequest)
};
} // namespace malvex
