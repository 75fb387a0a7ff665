// HttpRequest on libcurl's multi interface. Waiting happens in curl_multi_poll, which
// curl_multi_wakeup interrupts, so abort() ends a request within moments even while the server
// holds the connection open without answering.
//
// Name lookups run on libcurl's resolver thread, which nothing can interrupt while getaddrinfo
// waits for a name server that never answers (captive Wi-Fi, a dropped VPN). By default libcurl
// joins that thread whenever a transfer ends early, on an abort or on one of its own time-outs,
// so neither would end the request before the lookup gave up by itself. With CURLOPT_QUICK_EXIT
// libcurl leaves the resolver thread to finish alone and free only its own data; that thread
// runs libcurl's and the C library's code, so libcurl is pinned in memory for good before the
// first request, and a host unloading the plug-in cannot unmap it under the thread.

#include "HttpRequest.h"

#include "JsonText.h"
#include "ModulePin.h"

#include <curl/curl.h>

#include <mutex>

namespace malvex
{
namespace
{
    bool initialiseCurl()
    {
        static const bool initialised = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
        return initialised;
    }

    /** True once libcurl can never be unmapped, so a resolver thread may be left behind. */
    bool isCurlPinned()
    {
        static const bool pinned = ModulePin::pinModuleContaining (reinterpret_cast<const void*> (&curl_easy_init));
        return pinned;
    }

    struct BodyCollector
    {
        juce::MemoryBlock data;
        size_t limit = 0;
        bool overflowed = false;

        static size_t write (char* ptr, size_t size, size_t count, void* userData)
        {
            auto& self = *static_cast<BodyCollector*> (userData);
            const auto bytes = size * count;

            if (self.data.getSize() + bytes > self.limit)
            {
                self.overflowed = true;
                return 0; // makes curl stop with a write error
            }

            self.data.append (ptr, bytes);
            return bytes;
        }
    };

    struct EasyHandle
    {
        CURL* handle = curl_easy_init();
        curl_slist* headers = nullptr;

        ~EasyHandle()
        {
            if (handle != nullptr)
                curl_easy_cleanup (handle);

            curl_slist_free_all (headers);
        }
    };
} // namespace

struct HttpRequest::Pimpl
{
    std::mutex lock;
    CURLM* running = nullptr; // the multi handle of the perform() under way, for abort() to wake
};

HttpRequest::HttpRequest() : pimpl (std::make_unique<Pimpl>()) {}

HttpRequest::~HttpRequest() = default;

void HttpRequest::abort()
{
    aborted.store (true);
    const std::lock_guard<std::mutex> guard (pimpl->lock);

    if (pimpl->running != nullptr)
        curl_multi_wakeup (pimpl->running);
}

namespace
{
    /** Sets up the transfer: address, headers, body, redirects and bounds. The strings and the
        collector must outlive the transfer.
    */
    void describeTransfer (EasyHandle& easy, const HttpRequest::Options& options, const std::string& url,
                           const std::string& postData, BodyCollector& body)
    {
        const auto timeoutMs = (long) std::max (1, options.connectionTimeoutMs);

        for (const auto& line : juce::StringArray::fromLines (options.extraHeaders))
            if (line.trim().isNotEmpty())
                easy.headers = curl_slist_append (easy.headers, line.trim().toRawUTF8());

        // Without this curl waits for a "100 Continue" before sending a POST body.
        easy.headers = curl_slist_append (easy.headers, "Expect:");

        auto* h = easy.handle;
        curl_easy_setopt (h, CURLOPT_URL, url.c_str());
        curl_easy_setopt (h, CURLOPT_NOSIGNAL, 1L);
        // An abort or a time-out during a lookup leaves the resolver thread behind instead of
        // waiting for it (see the top of this file).
        // Where libcurl could not be pinned, waiting for the lookup is the only safe choice.
        curl_easy_setopt (h, CURLOPT_QUICK_EXIT, isCurlPinned() ? 1L : 0L);
        curl_easy_setopt (h, CURLOPT_PROTOCOLS_STR, "http,https");
        // The same rule as isRedirectAllowed, enforced by curl itself at every hop.
        const auto plainRedirectsAllowed = HttpRequest::isRedirectAllowed (options, "http://");
        curl_easy_setopt (h, CURLOPT_REDIR_PROTOCOLS_STR, plainRedirectsAllowed ? "http,https" : "https");
        curl_easy_setopt (h, CURLOPT_FOLLOWLOCATION, options.maxRedirects > 0 ? 1L : 0L);
        curl_easy_setopt (h, CURLOPT_MAXREDIRS, (long) std::max (0, options.maxRedirects));
        curl_easy_setopt (h, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
        // A server that goes silent is given up after the same time, as a stalled transfer.
        curl_easy_setopt (h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt (h, CURLOPT_LOW_SPEED_TIME, std::max (1L, timeoutMs / 1000));
        // A server trickling a byte at a time passes the stall limit for ever; this bounds it all.
        if (options.totalTimeoutMs > 0)
            curl_easy_setopt (h, CURLOPT_TIMEOUT_MS, (long) options.totalTimeoutMs);
        curl_easy_setopt (h, CURLOPT_HTTPHEADER, easy.headers);
        curl_easy_setopt (h, CURLOPT_WRITEFUNCTION, &BodyCollector::write);
        curl_easy_setopt (h, CURLOPT_WRITEDATA, &body);

        if (options.post)
        {
            curl_easy_setopt (h, CURLOPT_POST, 1L);
            curl_easy_setopt (h, CURLOPT_POSTFIELDSIZE, (long) postData.size());
            curl_easy_setopt (h, CURLOPT_POSTFIELDS, postData.c_str());
        }
    }

    /** Drives the one transfer on `multi` until it ends or `aborted` is set, waking at least once
        a second; returns how it ended (CURLE_OK for an aborted one: the caller asks).
    */
    CURLcode transferUntilDone (CURLM* multi, const HttpRequest& request)
    {
        auto result = CURLE_OK;

        while (! request.isAborted())
        {
            int stillRunning = 0;

            if (curl_multi_perform (multi, &stillRunning) != CURLM_OK)
                return CURLE_FAILED_INIT;

            if (stillRunning == 0)
            {
                int queued = 0;

                while (auto* message = curl_multi_info_read (multi, &queued))
                    if (message->msg == CURLMSG_DONE)
                        result = message->data.result;

                break;
            }

            curl_multi_poll (multi, nullptr, 0, 1000, nullptr);
        }

        return result;
    }
} // namespace

HttpRequest::Response HttpRequest::perform (const Options& options)
{
    Response response;

    if (aborted.load() || ! initialiseCurl())
        return response;

    EasyHandle easy;

    if (easy.handle == nullptr)
        return response;

    BodyCollector body;
    body.limit = (size_t) std::max (0, options.maxResponseBytes);

    const auto url = options.url.toStdString();
    const auto postData = options.body.toStdString();
    describeTransfer (easy, options, url, postData, body);

    auto* multi = curl_multi_init();

    if (multi == nullptr)
        return response;

    curl_multi_add_handle (multi, easy.handle);

    {
        const std::lock_guard<std::mutex> guard (pimpl->lock);
        pimpl->running = multi;
    }

    const auto result = transferUntilDone (multi, *this);

    {
        const std::lock_guard<std::mutex> guard (pimpl->lock);
        pimpl->running = nullptr;
    }

    long status = 0;
    curl_easy_getinfo (easy.handle, CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle (multi, easy.handle);
    curl_multi_cleanup (multi);

    if (aborted.load())
        return {};

    // A redirect refused for its scheme: the 3xx that asked for it is no answer.
    if (result == CURLE_UNSUPPORTED_PROTOCOL)
        return {};

    response.statusCode = (int) status;
    response.connected = status > 0;
    response.complete = response.connected && result == CURLE_OK && ! body.overflowed;
    response.body = JsonText::fromUtf8 (body.data.getData(), body.data.getSize());
    return response;
}
} // namespace malvex
