// HttpRequest on JUCE's own HTTP stack, for the platforms where WebInputStream::cancel()
// interrupts a blocked connection or read at once (WinINet and NSURLSession close the handle).
//
// Redirects are followed here, one stream per hop, rather than inside WebInputStream: only so can
// each new address be checked before anything, a request body above all, is sent to it.

#include "HttpRequest.h"

#include "JsonText.h"

#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

namespace malvex
{
namespace
{
    bool isRedirect (int status)
    {
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    }

    /** The absolute address a Location header names, seen from the address that answered. */
    juce::String resolveLocation (const juce::String& from, const juce::String& location)
    {
        if (location.contains ("://"))
            return location;

        const auto schemeEnd = from.indexOf ("://");

        if (schemeEnd < 0)
            return {};

        const auto scheme = from.substring (0, schemeEnd);

        if (location.startsWith ("//"))
            return scheme + ":" + location;

        const auto afterScheme = schemeEnd + 3;
        const auto pathStart = from.indexOfAnyOf ("/?#", afterScheme);
        const auto origin = pathStart < 0 ? from : from.substring (0, pathStart);

        if (location.startsWithChar ('/'))
            return origin + location;

        // A relative path replaces the last segment of the answering address's path.
        const auto path = pathStart < 0 ? juce::String ("/") : from.substring (pathStart).upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
        return origin + path.upToLastOccurrenceOf ("/", true, false) + location;
    }
} // namespace

struct HttpRequest::Pimpl
{
    std::mutex lock;
    juce::WebInputStream* running = nullptr;
    bool outOfTime = false; ///< the deadline passed; set under `lock`
};

namespace
{
    /** Ends the request's stream when its whole time is up. A stream blocked inside one call
        (WinINet fills a read's whole buffer before it returns, so a server trickling a byte at a
        time keeps it there) never sees the deadline itself; cancelling it, as abort() does,
        ends the call at once.
    */
    class Deadline
    {
    public:
        Deadline (int totalTimeoutMs, std::mutex& lockToUse, juce::WebInputStream*& runningStream, bool& outOfTimeFlag)
        {
            if (totalTimeoutMs <= 0)
                return;

            watchdog = std::thread ([this, totalTimeoutMs, &lockToUse, &runningStream, &outOfTimeFlag] {
                std::unique_lock<std::mutex> wait (mutex);

                if (ended.wait_for (wait, std::chrono::milliseconds (totalTimeoutMs), [this] { return finished; }))
                    return;

                const std::lock_guard<std::mutex> guard (lockToUse);
                outOfTimeFlag = true;

                if (runningStream != nullptr)
                    runningStream->cancel();
            });
        }

        ~Deadline()
        {
            if (! watchdog.joinable())
                return;

            {
                const std::lock_guard<std::mutex> guard (mutex);
                finished = true;
            }

            ended.notify_all();
            watchdog.join();
        }

    private:
        std::mutex mutex;
        std::condition_variable ended;
        bool finished = false;
        std::thread watchdog;
    };
} // namespace

HttpRequest::HttpRequest() : pimpl (std::make_unique<Pimpl>()) {}
HttpRequest::~HttpRequest() = default;

void HttpRequest::abort()
{
    aborted.store (true);
    const std::lock_guard<std::mutex> guard (pimpl->lock);

    if (pimpl->running != nullptr)
        pimpl->running->cancel();
}

HttpRequest::Response HttpRequest::perform (const Options& options)
{
    if (aborted.load())
        return {};

    auto address = options.url;
    auto post = options.post;

    {
        const std::lock_guard<std::mutex> guard (pimpl->lock);
        pimpl->outOfTime = false;
    }

    const Deadline deadline (options.totalTimeoutMs, pimpl->lock, pimpl->running, pimpl->outOfTime);
    const auto startedAt = juce::Time::getMillisecondCounter();
    const auto remainingMs = [&]() -> int {
        if (options.totalTimeoutMs <= 0)
            return std::numeric_limits<int>::max();

        return options.totalTimeoutMs - (int) (juce::Time::getMillisecondCounter() - startedAt);
    };

    for (int hop = 0;; ++hop)
    {
        // Every hop shares the one bound; none gets a fresh connection time-out of its own.
        if (remainingMs() <= 0)
            return {};

        auto url = juce::URL (address);

        if (post)
            url = url.withPOSTData (options.body);

        juce::WebInputStream stream (url, post);
        stream.withExtraHeaders (options.extraHeaders)
            .withConnectionTimeout (juce::jmin (options.connectionTimeoutMs, remainingMs()))
            .withNumRedirectsToFollow (0);

        {
            const std::lock_guard<std::mutex> guard (pimpl->lock);

            if (aborted.load() || pimpl->outOfTime)
                return {};

            pimpl->running = &stream;
        }

        const auto connected = stream.connect (nullptr);
        const auto status = connected ? stream.getStatusCode() : 0;

        const auto location = connected && isRedirect (status)
                                  ? stream.getResponseHeaders().getValue ("Location", {}).trim()
                                  : juce::String();

        const auto followed = location.isNotEmpty() && hop < options.maxRedirects;

        juce::MemoryBlock body;
        auto overflowed = false;
        auto outOfTime = false;

        if (connected && ! followed && ! stream.isError())
        {
            char buffer[8192];

            while (! aborted.load() && ! stream.isExhausted())
            {
                if (remainingMs() <= 0)
                {
                    outOfTime = true;
                    break;
                }

                const auto read = stream.read (buffer, (int) sizeof (buffer));

                if (read <= 0)
                    break;

                if ((juce::int64) body.getSize() + read > (juce::int64) options.maxResponseBytes)
                {
                    overflowed = true;
                    break;
                }

                body.append (buffer, (size_t) read);
            }
        }

        {
            const std::lock_guard<std::mutex> guard (pimpl->lock);
            pimpl->running = nullptr;
            outOfTime = outOfTime || pimpl->outOfTime;
        }

        if (aborted.load() || ! connected)
            return {};

        if (followed)
        {
            const auto target = resolveLocation (address, location);

            // A refused redirect is no answer at all: the caller must not take the 3xx for one.
            if (target.isEmpty() || ! isRedirectAllowed (options, target))
                return {};

            // As browsers and curl do: 303, and 301/302 after a POST, continue as a GET.
            if (status == 303 || ((status == 301 || status == 302) && post))
                post = false;

            address = target;
            continue;
        }

        Response response;
        response.statusCode = status;
        response.connected = status > 0;
        // A connection closed mid-body is not always an error to the stream: the announced
        // length tells.
        const auto announced = stream.getTotalLength();
        const auto cutShort = announced >= 0 && (juce::int64) body.getSize() != announced;

        response.complete = response.connected && ! stream.isError() && ! overflowed && ! outOfTime && ! cutShort
                            && ! (isRedirect (status) && location.isNotEmpty());
        response.body = JsonText::fromUtf8 (body.getData(), body.getSize());
        return response;
    }
}
} // namespace malvex
