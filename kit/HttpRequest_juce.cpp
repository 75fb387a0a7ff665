// HttpRequest on JUCE's own HTTP stack, for the platforms where WebInputStream::cancel()
// interrupts a blocked connection or read at once (WinINet and NSURLSession close the handle).

#include "HttpRequest.h"

#include <mutex>

namespace malvex
{
struct HttpRequest::Pimpl
{
    std::mutex lock;
    juce::WebInputStream* running = nullptr;
};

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
    Response response;

    if (aborted.load())
        return response;

    auto url = juce::URL (options.url);

    if (options.post)
        url = url.withPOSTData (options.body);

    juce::WebInputStream stream (url, options.post);
    stream.withExtraHeaders (options.extraHeaders)
        .withConnectionTimeout (options.connectionTimeoutMs)
        .withNumRedirectsToFollow (options.maxRedirects);

    {
        const std::lock_guard<std::mutex> guard (pimpl->lock);

        if (aborted.load())
            return response;

        pimpl->running = &stream;
    }

    const auto connected = stream.connect (nullptr);
    juce::MemoryBlock body;
    auto overflowed = false;

    if (connected && ! stream.isError())
    {
        char buffer[8192];

        while (! aborted.load() && ! stream.isExhausted())
        {
            const auto read = stream.read (buffer, (int) sizeof (buffer));

            if (read <= 0)
                break;

            if ((int) body.getSize() + read > options.maxResponseBytes)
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
    }

    if (aborted.load() || ! connected)
        return {};

    response.statusCode = stream.getStatusCode();
    response.connected = response.statusCode > 0;
    response.complete = response.connected && ! stream.isError() && ! overflowed;
    response.body = juce::String::fromUTF8 (static_cast<const char*> (body.getData()), (int) body.getSize());
    return response;
}
} // namespace malvex
