// The support request client against a real server on 127.0.0.1, with the message loop pumped
// so that completions posted to the message thread arrive.

#include "SupportRequestClient.h"
#include "devsupport/LoopbackServer.h"
#include "devsupport/MessagePump.h"
#include "support/UnansweredLookup.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <vector>

using malvex::SupportRequest;
using malvex::SupportRequestClient;
using malvex::SupportResponse;

namespace
{
using Route = LoopbackServer::Route;

/** Everything the client handed back, and whether each call came on the message thread. */
struct Recorder
{
    // Neither member is locked. The tests read both on the message thread, between pumps, which
    // works because the client is expected to call back there too.
    std::vector<SupportResponse> responses;
    int callsOffMessageThread = 0;

    // The lambda keeps a pointer to this recorder, so the recorder has to outlive the client it is
    // handed to. Tests get that by declaring a local recorder before the client, or by using the
    // fixture's member.
    SupportRequestClient::Callback callback()
    {
        return [this] (const SupportResponse& response) {
            // The thread is checked before the response is stored, so once count() has grown the
            // tally already covers that call.
            if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                ++callsOffMessageThread;

            responses.push_back (response);
        };
    }

    size_t count() const { return responses.size(); }
};

// Every field carries padding, and some have capitals the client must treat differently: " SoStra
// " is expected as "sostra", while " Sostra Pro " and " 1.0.0-RC " keep their case. projectJson
// stays unset, so the request has no snapshot unless a test adds one.
SupportRequest paddedRequest()
{
    SupportRequest request;
    request.replyEmail = "  someone@example.com \n";
    request.message = "\t The notes cut off at the loop end.  ";
    request.productSlug = " SoStra ";
    request.productName = " Sostra Pro ";
    request.productVersion = " 1.0.0-RC ";
    request.platform = " Windows ";
    request.pluginFormat = "VST3 ";
    return request;
}

// Tests that hang on purpose pass 10000 ms, well above the 2000 or 3000 ms they allow for
// stopping, so the request timeout cannot be what ended the request.
SupportRequestClient::Config configFor (const juce::String& url, int timeoutMs = 3000)
{
    SupportRequestClient::Config config;
    config.endpointUrl = url;
    config.requestTimeoutMs = timeoutMs;
    return config;
}

/** Waits, without running the message loop, until the client's thread has ended. */
bool waitForThreadToEnd (const SupportRequestClient& client, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    // Sleeping instead of pumping leaves a completion that was already posted sitting in the
    // queue. CancelDropsAnAnswerAlreadyOnItsWay depends on that.
    while (client.isThreadRunning() && juce::Time::getMillisecondCounterHiRes() < end)
        juce::Thread::sleep (1);

    // Asks the thread again rather than reporting which condition ended the loop, so a thread that
    // finishes right at the deadline still counts as ended.
    return ! client.isThreadRunning();
}

// The client's fallback texts, compared character for character: unreachable goes with status 0,
// too many with 429, unavailable with 500 and 503, and not sent with the other failures tested
// here.
const char* const unreachableText = "Could not reach MALVEX support. Check your connection and try again.";
const char* const tooManyText = "Too many support requests. Please wait a minute and try again.";
const char* const unavailableText = "MALVEX support is temporarily unavailable. Please try again.";
const char* const notSentText = "The support request could not be sent.";
} // namespace

// GoogleTest builds a new fixture for each test, so routes, received requests and recorded
// responses start empty. The members also outlive the locals of a test body, so a client is
// destroyed before the server and recorder it uses.
class SupportRequestClientTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so a server that could not start is
    // reported once with its own error.
    void SetUp() override { ASSERT_TRUE (server.isRunning()) << server.getError(); }

    LoopbackServer server;
    Recorder recorder;
};

TEST_F (SupportRequestClientTest, PostsTheFieldsInOrderTrimmedAndLowerCased)
{
    server.route ("/api/plugin-support", Route (200, "{\"ok\": true}"));
    SupportRequestClient client (configFor (server.url ("/api/plugin-support")));

    auto withSnapshot = paddedRequest();
    // Line breaks, quotes and a date with an offset would reveal a snapshot that was reformatted
    // or nested as an object instead of being sent as text.
    withSnapshot.projectJson = "{\n  \"savedAt\": \"2024-05-01T10:00:00.000+02:00\",\n  \"enabled\": true\n}";

    ASSERT_TRUE (client.send (withSnapshot, recorder.callback()));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return recorder.count() == 1; }, 5000));

    const auto first = server.received();
    ASSERT_EQ (first.size(), 1u);
    EXPECT_EQ (first[0].method, "POST");
    EXPECT_EQ (first[0].path, "/api/plugin-support");
    EXPECT_EQ (first[0].headers["X-Malvex-Client"], "plugin-support/1");
    EXPECT_EQ (first[0].headers["Content-Type"], "application/json");
    EXPECT_EQ (first[0].headers["Accept"], "application/json");

    // JUCE's multi-line style, members in the order the service documents, the snapshot as one
    // string holding its own JSON text.
    const juce::String expected = "{\r\n"
                                  "  \"schema\": 1,\r\n"
                                  "  \"reply_email\": \"someone@example.com\",\r\n"
                                  "  \"message\": \"The notes cut off at the loop end.\",\r\n"
                                  "  \"product\": \"sostra\",\r\n"
                                  "  \"product_name\": \"Sostra Pro\",\r\n"
                                  "  \"version\": \"1.0.0-RC\",\r\n"
                                  "  \"platform\": \"windows\",\r\n"
                                  "  \"format\": \"vst3\",\r\n"
                                  "  \"project_json\": \"{\\n  \\\"savedAt\\\": \\\"2024-05-01T10:00:00.000+02:00\\\",\\n  \\\"enabled\\\": true\\n}\"\r\n"
                                  "}";
    // Comparing the whole body pins member order, indentation and line endings at once: "\r\n"
    // between members, but the snapshot's own breaks escaped as "\n" inside its string.
    EXPECT_EQ (first[0].body, expected);
    EXPECT_EQ (juce::JSON::parse (first[0].body)["project_json"].toString(), withSnapshot.projectJson);

    // Without a snapshot the member is left out altogether.
    ASSERT_TRUE (waitForThreadToEnd (client, 2000));
    // A send is refused while an earlier one runs, and an answer having arrived does not prove
    // that the thread has finished, hence the wait before this call.
    ASSERT_TRUE (client.send (paddedRequest(), recorder.callback()));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return recorder.count() == 2; }, 5000));

    // The server's list keeps growing over the test, so the new request is the second entry.
    const auto second = server.received();
    ASSERT_EQ (second.size(), 2u);
    const auto parsed = juce::JSON::parse (second[1].body);
    // The pointer is null if the body was not a JSON object. It belongs to parsed, which must stay
    // alive while it is used.
    auto* object = parsed.getDynamicObject();
    ASSERT_NE (object, nullptr);

    // A JUCE object keeps its properties in insertion order, so the joined names check the order
    // as well as the absence of project_json.
    juce::StringArray names;

    for (const auto& property : object->getProperties())
        names.add (property.name.toString());

    EXPECT_EQ (names.joinIntoString (","), "schema,reply_email,message,product,product_name,version,platform,format");
}

// Success takes both a 2xx status and "ok": true, so a 500 claiming ok and a 200 without ok both
// fail. The service's trimmed text wins if it is not blank, otherwise a text chosen by status is
// used. The request id is passed on even with a failure, as SR-5 and SR-7 show.
TEST_F (SupportRequestClientTest, InterpretsTheServiceAnswer)
{
    struct Case
    {
        const char* name;
        Route route;
        bool ok;
        int status;
        const char* message;
        const char* requestId;
    };

    // Received whole, this body would count as accepted, so the expected refusal shows that a
    // truncated answer is not taken for success. The status stays 200 because the headers had
    // already arrived.
    Route cutShort;
    cutShort.body = "{\"ok\": true, \"message\": \"Thanks\"}";
    cutShort.closeMidBody = true;

    // The id R-9 exists only at the redirect target, so seeing it proves that the client went
    // there.
    Route moved;
    moved.redirectTo = "/moved-here";
    server.route ("/moved-here", Route (200, "{\"ok\": true, \"requestId\": \"R-9\"}"));

    const Case cases[] {
        { "accepted with a padded id", Route (200, "{\"ok\": true, \"requestId\": \"  SR-1042 \"}"), true, 200, "Message sent.", "SR-1042" },
        { "accepted with the service's own text", Route (201, "{\"ok\": true, \"message\": \"  Thanks, we will reply soon. \"}"), true, 201, "Thanks, we will reply soon.", "" },
        { "refused with a reason", Route (200, "{\"ok\": false, \"message\": \"Please give a valid address.\"}"), false, 200, "Please give a valid address.", "" },
        { "2xx without ok", Route (200, "{\"requestId\": \"SR-7\"}"), false, 200, notSentText, "SR-7" },
        { "HTML page", Route (200, "<html><body>Welcome</body></html>"), false, 200, notSentText, "" },
        { "body cut short", cutShort, false, 200, notSentText, "" },
        { "429 without a text", Route (429, "{\"ok\": false}"), false, 429, tooManyText, "" },
        { "429 with a text", Route (429, "{\"message\": \"Slow down, please.\"}"), false, 429, "Slow down, please.", "" },
        { "503 with no body", Route (503, ""), false, 503, unavailableText, "" },
        { "500 claiming ok", Route (500, "{\"ok\": true, \"requestId\": \"SR-5\"}"), false, 500, unavailableText, "SR-5" },
        { "404 claiming ok", Route (404, "{\"ok\": true}"), false, 404, notSentText, "" },
        { "blank server text", Route (400, "{\"message\": \"   \"}"), false, 400, notSentText, "" },
        { "redirect followed", moved, true, 200, "Message sent.", "R-9" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets its own path from its name, so "429 with a text" is served at
        // /case/429-with-a-text and no case can pick up another's route.
        const auto path = "/case/" + juce::String (c.name).replaceCharacter (' ', '-');
        server.route (path, c.route);

        // A fresh recorder per case lets the wait look for a count of 1 and index 0 each time.
        Recorder local;
        SupportRequestClient client (configFor (server.url (path)));
        ASSERT_TRUE (client.send (paddedRequest(), local.callback()));
        ASSERT_TRUE (pumpMessagesUntil ([&] { return local.count() == 1; }, 5000));

        const auto& response = local.responses[0];
        EXPECT_EQ (response.ok, c.ok);
        EXPECT_EQ (response.statusCode, c.status);
        EXPECT_EQ (response.message, c.message);
        EXPECT_EQ (response.requestId, c.requestId);
        EXPECT_EQ (local.callsOffMessageThread, 0);
    }
}

TEST_F (SupportRequestClientTest, ReportsAnUnreachableServiceWithStatusZero)
{
    SupportRequestClient client (configFor (LoopbackServer::unusedAddress ("/api/plugin-support")));
    ASSERT_TRUE (client.send (paddedRequest(), recorder.callback()));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return recorder.count() == 1; }, 5000));

    EXPECT_FALSE (recorder.responses[0].ok);
    // Zero is not a valid HTTP status, so it tells a request that got no answer apart from one the
    // service refused.
    EXPECT_EQ (recorder.responses[0].statusCode, 0);
    EXPECT_EQ (recorder.responses[0].message, unreachableText);
    EXPECT_EQ (recorder.responses[0].requestId, "");
    EXPECT_EQ (recorder.callsOffMessageThread, 0);
}

TEST_F (SupportRequestClientTest, RefusesASecondSendWhileOneRuns)
{
    auto slow = Route (200, "{\"ok\": true, \"requestId\": \"first\"}");
    // The delay keeps the first request running while the two further sends below are tried.
    slow.delayMs = 400;
    server.route ("/slow", slow);
    SupportRequestClient client (configFor (server.url ("/slow")));

    // A missing callback is refused before any thread starts, even though the client is idle.
    EXPECT_FALSE (client.send (paddedRequest(), nullptr));
    EXPECT_FALSE (client.isThreadRunning());

    Recorder intruder;
    ASSERT_TRUE (client.send (paddedRequest(), recorder.callback()));
    EXPECT_FALSE (client.send (paddedRequest(), intruder.callback()));
    EXPECT_FALSE (client.send (paddedRequest(), nullptr));

    ASSERT_TRUE (pumpMessagesUntil ([&] { return recorder.count() == 1; }, 5000));
    // The wait above stops at the first answer. Pumping on gives a wrongly accepted second request
    // time to show up before the counts are checked.
    pumpMessages (200);

    EXPECT_EQ (recorder.count(), 1u);
    EXPECT_TRUE (recorder.responses[0].ok);
    EXPECT_EQ (recorder.responses[0].requestId, "first");
    EXPECT_EQ (intruder.count(), 0u);
    // One request on the server shows that the refused sends were never transmitted, not merely
    // left unreported.
    EXPECT_EQ (server.received().size(), 1u);
}

TEST_F (SupportRequestClientTest, CancelWhileWaitingEndsSilentlyAndAllowsANewSend)
{
    server.route ("/api/plugin-support", Route::neverAnswering());
    SupportRequestClient client (configFor (server.url ("/api/plugin-support"), 10000));

    Recorder cancelled;
    ASSERT_TRUE (client.send (paddedRequest(), cancelled.callback()));
    // Waiting until the server has the request makes sure the cancel hits a client waiting for its
    // answer, not one still connecting.
    ASSERT_EQ (server.waitForRequests (1, 5000).size(), 1u);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    client.cancel();
    // No messages are pumped here, so the thread has to end without help from the message loop.
    EXPECT_TRUE (waitForThreadToEnd (client, 3000));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 3000.0);

    // Without this pump a count of zero would prove nothing, as a posted completion would still be
    // waiting in the queue.
    pumpMessages (300);
    EXPECT_EQ (cancelled.count(), 0u);

    // The client's address is fixed by its config, so the same path is given a new answer to let
    // the same client succeed.
    server.route ("/api/plugin-support", Route (200, "{\"ok\": true, \"requestId\": \"again\"}"));
    ASSERT_TRUE (client.send (paddedRequest(), recorder.callback()));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return recorder.count() == 1; }, 5000));
    EXPECT_TRUE (recorder.responses[0].ok);
    EXPECT_EQ (recorder.responses[0].requestId, "again");

    pumpMessages (100);
    EXPECT_EQ (cancelled.count(), 0u);
    EXPECT_EQ (recorder.count(), 1u);
}

TEST_F (SupportRequestClientTest, CancelDropsAnAnswerAlreadyOnItsWay)
{
    // The first answer is posted to the message thread but not yet delivered when the form is
    // reset; it must not show up later as the answer to the next request.
    server.route ("/first", Route (200, "{\"ok\": true, \"requestId\": \"stale\"}"));
    SupportRequestClient client (configFor (server.url ("/first")));

    Recorder stale;
    ASSERT_TRUE (client.send (paddedRequest(), stale.callback()));
    // The thread has ended but nothing was pumped, so the answer is still queued and the recorder
    // is empty.
    ASSERT_TRUE (waitForThreadToEnd (client, 5000));

    // No thread is left to stop at this point. The call matters only because it must invalidate
    // the completion already in the queue.
    client.cancel();

    // The second answer differs in status, so a 500 in the recorder can only belong to the new
    // request and not to the stale 200.
    server.route ("/first", Route (500, ""));
    ASSERT_TRUE (client.send (paddedRequest(), recorder.callback()));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return recorder.count() == 1; }, 5000));
    pumpMessages (100);

    EXPECT_EQ (stale.count(), 0u);
    ASSERT_EQ (recorder.count(), 1u);
    EXPECT_EQ (recorder.responses[0].statusCode, 500);
}

TEST_F (SupportRequestClientTest, DestroyingDuringAHangingRequestReturnsPromptly)
{
    server.route ("/api/plugin-support", Route::neverAnswering());
    // Lookups are counted from this starting value, so ones made earlier in the same process do
    // not satisfy the wait.
    const auto lookupsBefore = UnansweredLookup::lookupsStarted();

    struct Case
    {
        const char* name;
        juce::String url;
        // Returns true once the request has reached the point where it hangs, so that the client
        // is destroyed in that state and not before it.
        std::function<bool()> hangs;
    };

    const Case cases[] {
        { "a server that never answers", server.url ("/api/plugin-support"), [this] { return server.waitForRequests (1, 5000).size() == 1; } },
        { "a name lookup that never answers", "http://" + UnansweredLookup::hostName ("support") + "/api/plugin-support", [lookupsBefore] { return UnansweredLookup::waitForLookups (lookupsBefore + 1, 5000); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (c.url.contains (UnansweredLookup::domain) && ! UnansweredLookup::isAvailable())
        {
            // Printed by hand because GTEST_SKIP would end the whole test, while only this case
            // has to be left out.
            std::cout << "[ SKIPPED  ] " << c.name << ": no stand-in for the system's name lookup here\n";
            continue;
        }

        // Held by pointer so that the destructor runs at a chosen moment and can be timed on its
        // own.
        auto client = std::make_unique<SupportRequestClient> (configFor (c.url, 10000));

        ASSERT_TRUE (client->send (paddedRequest(), recorder.callback()));
        ASSERT_TRUE (c.hangs());

        // Closing the form destroys the client on the message thread: it must not stall there.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        client.reset();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0);

        // The recorder outlives the client, so a completion delivered after the destruction would
        // be counted here.
        pumpMessages (300);
        EXPECT_EQ (recorder.count(), 0u);
    }
}
