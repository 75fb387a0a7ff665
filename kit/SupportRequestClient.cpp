#include "SupportRequestClient.h"

#include "JsonText.h"
#include "ThreadStop.h"

#include <utility>

namespace malvex
{
namespace
{
    const char* const headers = "Accept: application/json\r\n"
                                "Content-Type: application/json\r\n"
                                "X-Malvex-Client: plugin-support/1\r\n";

    const char* const unreachableText = "Could not reach MALVEX support. Check your connection and try again.";
    const char* const tooManyText = "Too many support requests. Please wait a minute and try again.";
    const char* const unavailableText = "MALVEX support is temporarily unavailable. Please try again.";
    const char* const sentText = "Message sent.";
    const char* const notSentText = "The support request could not be sent.";

    juce::String makeBody (const SupportRequest& fields)
    {
        juce::DynamicObject::Ptr body = new juce::DynamicObject();
        body->setProperty ("schema", 1);
        body->setProperty ("reply_email", fields.replyEmail.trim());
        body->setProperty ("message", fields.message.trim());
        body->setProperty ("product", fields.productSlug.trim().toLowerCase());
        body->setProperty ("product_name", fields.productName.trim());
        body->setProperty ("version", fields.productVersion.trim());
        body->setProperty ("platform", fields.platform.trim().toLowerCase());
        body->setProperty ("format", fields.pluginFormat.trim().toLowerCase());

        // The snapshot travels as text so the service stores exactly what the plug-in wrote.
        if (fields.projectJson.isNotEmpty())
            body->setProperty ("project_json", fields.projectJson);

        return juce::JSON::toString (juce::var (body.get()), false, 15);
    }

    /** A member of the answer as trimmed text; one implausibly long reads as empty, so a broken
        service cannot flood the form.
    */
    juce::String readText (const juce::var& json, const char* name)
    {
        const auto text = json.getProperty (name, "").toString().trim();
        return text.length() <= SupportRequestClient::maxAnswerTextLength ? text : juce::String();
    }
} // namespace

SupportResponse SupportRequestClient::interpretAnswer (const HttpRequest::Response& answer)
{
    const auto status = answer.statusCode;

    // A body cut short is as useless as one that is not JSON.
    const auto json = answer.complete ? JsonText::parse (answer.body) : juce::var();
    const auto isObject = json.getDynamicObject() != nullptr;

    SupportResponse response;
    response.statusCode = status;
    response.ok = status >= 200 && status <= 299 && static_cast<bool> (json.getProperty ("ok", false));
    response.requestId = readText (json, "requestId");

    if (status == 429)
        response.message = tooManyText;
    else if (status >= 500)
        response.message = unavailableText;
    else if (response.ok)
        response.message = sentText;
    else
        response.message = notSentText;

    if (isObject)
    {
        const auto serverText = readText (json, "message");

        if (serverText.isNotEmpty())
            response.message = serverText;
    }

    return response;
}

SupportRequestClient::SupportRequestClient (Config configToUse)
    : juce::Thread ("MalvexSupportRequest"),
      config (std::move (configToUse))
{
}

SupportRequestClient::~SupportRequestClient()
{
    // The request is aborted first, whatever the network does, so closing the form never holds
    // up the message thread.
    ThreadStop::stopAndWait (*this, [this] { abandonCurrentRequest(); });

    // Destroyed once the lock is released: whatever it captured is no business of the lock.
    Callback dropped;

    {
        const juce::ScopedLock sl (lock);
        dropped = std::exchange (callback, nullptr);
    }
}

bool SupportRequestClient::send (SupportRequest request, Callback onComplete)
{
    if (isThreadRunning() || onComplete == nullptr)
        return false;

    // A callback left from a cancelled request is destroyed here, outside the lock.
    Callback replaced;

    {
        const juce::ScopedLock sl (lock);
        pending = std::move (request);
        replaced = std::exchange (callback, std::move (onComplete));
        http = std::make_shared<HttpRequest>();
        deliveryWanted = std::make_shared<std::atomic<bool>> (true);
    }

    return startThread();
}

void SupportRequestClient::cancel()
{
    signalThreadShouldExit();
    abandonCurrentRequest();
}

void SupportRequestClient::abandonCurrentRequest()
{
    const juce::ScopedLock sl (lock);

    if (http != nullptr)
        http->abort();

    // An answer already posted to the message thread would otherwise still arrive, and after a
    // new send it would look like that request's answer.
    if (deliveryWanted != nullptr)
        deliveryWanted->store (false);
}

void SupportRequestClient::run()
{
    SupportRequest fields;
    std::shared_ptr<HttpRequest> connection;

    {
        const juce::ScopedLock sl (lock);
        fields = pending;
        connection = http;
    }

    if (connection == nullptr)
        return;

    HttpRequest::Options options;
    options.url = config.endpointUrl;
    options.post = true;
    options.body = makeBody (fields);
    options.extraHeaders = headers;
    options.connectionTimeoutMs = config.requestTimeoutMs;
    options.maxRedirects = 5;

    const auto answer = connection->perform (options);

    if (threadShouldExit())
        return;

    if (! answer.connected)
    {
        SupportResponse response;
        response.statusCode = answer.statusCode;
        response.message = unreachableText;
        complete (std::move (response));
        return;
    }

    auto response = interpretAnswer (answer);

    if (threadShouldExit())
        return;

    complete (std::move (response));
}

void SupportRequestClient::complete (SupportResponse response)
{
    Callback onComplete;
    std::shared_ptr<std::atomic<bool>> wanted;

    {
        const juce::ScopedLock sl (lock);
        onComplete = std::exchange (callback, nullptr);
        wanted = deliveryWanted;
    }

    if (onComplete == nullptr)
        return;

    juce::MessageManager::callAsync ([onComplete = std::move (onComplete), response = std::move (response), wanted] {
        if (wanted == nullptr || wanted->load())
            onComplete (response);
    });
}
} // namespace malvex
