// HttpRequest on JUCE's own HTTP stack, for the platforms where WebInputStream::cancel()
// interrupts a blocked connection or read at once (WinINet and NSURLSession close the handle).
//
// Redirects are followed here, one stream per hop, rather than inside WebInputStream: only so can
// each new address be checked before anything, a request body above all, is sent to it.
//
// The streams run on a thread of the request's own, which perform() waits for. Closing a
// stream's handle does not end every blocking call (a name lookup waiting for a name server
// that never answers goes on inside WinINet; Wine's WinINet keeps even a blocked read), so
// perform() enforces the request's bounds and abort() itself: when the transfer does not end
// promptly after its stream is cancelled, it is left to finish alone, holding only state it
// shares with nobody else, in a module pinned so that the host unloading the plug-in cannot
// unmap its code.

#include "HttpRequest.h"

#include "JsonText.h"
#include "ModulePin.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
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

namespace
{
    using Clock = std::chrono::steady_clock;

    /** WinINet's time-outs belong to JUCE's one session handle, shared by every stream in the
        process: a request's own value would change every other request's. Every stream gets
        this same backstop instead, and each request's bounds are kept by perform().
    */
    constexpr int streamTimeoutMs = 60000;

    /** How long a cancelled transfer is given to end before it is left to finish alone. */
    constexpr int cancelGraceMs = 250;

    /** One request's streams and what they produced, shared by perform() and the threads that
        run and cancel them; whichever lets go last frees it.
    */
    struct Transfer : std::enable_shared_from_this<Transfer>
    {
        std::mutex lock; // guards what follows, down to `canceller`
        std::condition_variable changed;
        bool stopped = false; ///< aborted or out of time: start no hop, end the current one
        bool finished = false;
        bool cancelDone = false;
        Clock::time_point lastProgress = Clock::now(); ///< a connection or a read's bytes
        std::optional<HttpRequest::Response> response;
        std::thread canceller;

        std::mutex streamLock;                  // held while the hop's stream is cancelled
        juce::WebInputStream* stream = nullptr; ///< the hop's stream while it runs

        /** From any thread, returning at once: cancelling a stream can block (JUCE's curl
            back-end waits there for a name lookup to end), so it happens on a thread of its own.
        */
        void stop()
        {
            {
                const std::lock_guard<std::mutex> guard (lock);

                if (stopped)
                    return;

                stopped = true;
                changed.notify_all();

                try
                {
                    canceller = std::thread ([self = shared_from_this()] { self->cancelStream(); });
                    return;
                }
                catch (const std::system_error&)
                {
                }
            }

            // With no thread to spare, the cancel happens here, though it may take a while.
            cancelStream();
        }

        void cancelStream()
        {
            {
                const std::lock_guard<std::mutex> guard (streamLock);

                if (stream != nullptr)
                    stream->cancel();
            }

            const std::lock_guard<std::mutex> guard (lock);
            cancelDone = true;
            changed.notify_all();
        }

        void madeProgress()
        {
            const std::lock_guard<std::mutex> guard (lock);
            lastProgress = Clock::now();
        }

        bool isStopped()
        {
            const std::lock_guard<std::mutex> guard (lock);
            return stopped;
        }

        /** Registers the hop's stream; false when the transfer was stopped meanwhile. */
        bool enter (juce::WebInputStream* hopStream)
        {
            const std::lock_guard<std::mutex> guard (streamLock);

            if (isStopped())
                return false;

            stream = hopStream;
            return true;
        }

        void leave()
        {
            const std::lock_guard<std::mutex> guard (streamLock);
            stream = nullptr;
        }

        void finish (HttpRequest::Response result)
        {
            const std::lock_guard<std::mutex> guard (lock);
            response = std::move (result);
            finished = true;
            changed.notify_all();
        }

        /** True when nothing of the transfer runs any more but the threads' last returns. */
        bool isOver() const { return finished && (! canceller.joinable() || cancelDone); }
    };

    /** Reads what remains of a hop's body, within the limit; false when it overflowed. */
    bool readBody (juce::WebInputStream& stream, Transfer& transfer, int maxBytes, juce::MemoryBlock& body)
    {
        char buffer[8192];

        while (! transfer.isStopped() && ! stream.isExhausted())
        {
            const auto read = stream.read (buffer, (int) sizeof (buffer));

            if (read <= 0)
                break;

            if ((juce::int64) body.getSize() + read > (juce::int64) maxBytes)
                return false;

            body.append (buffer, (size_t) read);
            transfer.madeProgress();
        }

        return true;
    }

    /** The request's hops, on the transfer's own thread. Touches nothing but its copies and
        the transfer, so it may outlive the HttpRequest that started it.
    */
    HttpRequest::Response runTransfer (Transfer& transfer, const HttpRequest::Options& options)
    {
        auto address = options.url;
        auto post = options.post;

        for (int hop = 0;; ++hop)
        {
            auto url = juce::URL (address);

            if (post)
                url = url.withPOSTData (options.body);

            juce::WebInputStream stream (url, post);
            stream.withExtraHeaders (options.extraHeaders)
                .withConnectionTimeout (streamTimeoutMs)
                .withNumRedirectsToFollow (0);

            if (! transfer.enter (&stream))
                return {};

            const auto connected = stream.connect (nullptr);
            const auto status = connected ? stream.getStatusCode() : 0;

            if (connected)
                transfer.madeProgress();

            const auto location = connected && isRedirect (status)
                                      ? stream.getResponseHeaders().getValue ("Location", {}).trim()
                                      : juce::String();

            const auto followed = location.isNotEmpty() && hop < options.maxRedirects;

            juce::MemoryBlock body;
            auto overflowed = false;

            if (connected && ! followed && ! stream.isError())
                overflowed = ! readBody (stream, transfer, options.maxResponseBytes, body);

            transfer.leave();

            if (! connected)
                return {};

            if (followed)
            {
                const auto target = resolveLocation (address, location);

                // A refused redirect is no answer at all: the caller must not take the 3xx for one.
                if (target.isEmpty() || ! HttpRequest::isRedirectAllowed (options, target))
                    return {};

                // As browsers and curl do: 303, and 301/302 after a POST, continue as a GET.
                if (status == 303 || ((status == 301 || status == 302) && post))
                    post = false;

                address = target;
                continue;
            }

            HttpRequest::Response response;
            response.statusCode = status;
            response.connected = status > 0;
            // A connection closed mid-body is not always an error to the stream: the announced
            // length tells.
            const auto announced = stream.getTotalLength();
            const auto cutShort = announced >= 0 && (juce::int64) body.getSize() != announced;

            response.complete = response.connected && ! stream.isError() && ! overflowed && ! cutShort
                                && ! transfer.isStopped() && ! (isRedirect (status) && location.isNotEmpty());
            response.body = JsonText::fromUtf8 (body.getData(), body.getSize());
            return response;
        }
    }
} // namespace

struct HttpRequest::Pimpl
{
    std::mutex lock;
    std::shared_ptr<Transfer> running; ///< the transfer under way, for abort() to stop
};

HttpRequest::HttpRequest() : pimpl (std::make_unique<Pimpl>()) {}
HttpRequest::~HttpRequest() = default;

void HttpRequest::abort()
{
    aborted.store (true);
    const std::lock_guard<std::mutex> guard (pimpl->lock);

    if (pimpl->running != nullptr)
        pimpl->running->stop();
}

HttpRequest::Response HttpRequest::perform (const Options& options)
{
    auto transfer = std::make_shared<Transfer>();

    {
        const std::lock_guard<std::mutex> guard (pimpl->lock);

        if (aborted.load())
            return {};

        pimpl->running = transfer;
    }

    std::thread worker;

    try
    {
        worker = std::thread ([transfer, options] { transfer->finish (runTransfer (*transfer, options)); });
    }
    catch (const std::system_error&)
    {
        // No thread to run it on: no request, as when there is no connection.
        const std::lock_guard<std::mutex> guard (pimpl->lock);
        pimpl->running = nullptr;
        return {};
    }

    const auto startedAt = Clock::now();
    const auto stallLimit = std::chrono::milliseconds (juce::jmax (1, options.connectionTimeoutMs));
    std::optional<Clock::time_point> endOfTime;

    if (options.totalTimeoutMs > 0)
        endOfTime = startedAt + std::chrono::milliseconds (options.totalTimeoutMs);

    std::unique_lock<std::mutex> wait (transfer->lock);

    // Until the transfer ends or is stopped: a connection or a body that stalls for the
    // connection time-out ends it, as does the whole request's bound.
    while (! transfer->finished && ! transfer->stopped)
    {
        auto deadline = transfer->lastProgress + stallLimit;

        if (endOfTime.has_value())
            deadline = juce::jmin (deadline, *endOfTime);

        if (transfer->changed.wait_until (wait, deadline) == std::cv_status::timeout
            && ! transfer->finished && Clock::now() >= deadline)
        {
            wait.unlock();
            transfer->stop();
            wait.lock();
        }
    }

    // A cancelled stream normally ends at once; one that does not is not waited for.
    transfer->changed.wait_for (wait, std::chrono::milliseconds (cancelGraceMs), [&] { return transfer->isOver(); });
    wait.unlock();

    // From here on no abort() reaches the transfer, so nothing starts another canceller.
    {
        const std::lock_guard<std::mutex> guard (pimpl->lock);
        pimpl->running = nullptr;
    }

    wait.lock();
    const auto over = transfer->isOver();
    const auto result = transfer->response;
    auto canceller = std::move (transfer->canceller);
    wait.unlock();

    if (! over)
    {
        // Its threads go on inside JUCE's code until their blocking calls return by themselves.
        ModulePin::pinThisModule();
        worker.detach();

        if (canceller.joinable())
            canceller.detach();

        return {};
    }

    worker.join();

    if (canceller.joinable())
        canceller.join();

    if (aborted.load() || ! result.has_value())
        return {};

    return *result;
}
} // namespace malvex
