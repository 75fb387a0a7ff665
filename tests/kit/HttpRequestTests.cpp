// The kit's abortable HTTP request against a real server on 127.0.0.1.

#include "kit/HttpRequest.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <thread>

using malvex::HttpRequest;

namespace
{
    HttpRequest::Options get (const juce::String& url)
    {
        HttpRequest::Options options;
        options.url = url;
        return options;
    }
} // namespace

class HttpRequestTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (server.isRunning()) << server.getError(); }

    LoopbackServer server;
};

TEST_F (HttpRequestTest, AnswersCarryStatusAndBody)
{
    struct Case
    {
        const char* name;
        LoopbackServer::Route route;
        int status;
        const char* body;
        bool complete;
    };

    LoopbackServer::Route redirect;
    redirect.redirectTo = "/target";
    LoopbackServer::Route cut;
    cut.body = "{\"latest_version\": \"2.0\"";
    cut.closeMidBody = true;

    const Case cases[] {
        { "200", { 200, "{\"a\": 1}" }, 200, "{\"a\": 1}", true },
        { "204", { 204, "" }, 204, "", true },
        { "500 with a body", { 500, "<html>oops</html>" }, 500, "<html>oops</html>", true },
        { "301 followed to 200", redirect, 200, "landed", true },
        { "closed mid-body", cut, 200, "{\"latest_version\": \"2.0\"", false },
    };

    server.route ("/target", { 200, "landed" });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = "/case/" + juce::String (c.name).replaceCharacter (' ', '-');
        server.route (path, c.route);

        HttpRequest request;
        const auto response = request.perform (get (server.url (path)));
        EXPECT_TRUE (response.connected);
        EXPECT_EQ (response.statusCode, c.status);
        EXPECT_EQ (response.body, c.body);
        EXPECT_EQ (response.complete, c.complete);
    }
}

TEST_F (HttpRequestTest, PostsTheBodyWithTheHeadersGiven)
{
    server.route ("/post", { 200, "ok" });

    HttpRequest request;
    auto options = get (server.url ("/post"));
    options.post = true;
    options.body = juce::String::fromUTF8 ("{\"message\": \"gr\xc3\xbc\xc3\x9f dich\"}");
    options.extraHeaders = "Accept: application/json\r\nContent-Type: application/json\r\nX-Malvex-Client: plugin-support/1\r\n";
    const auto response = request.perform (options);

    ASSERT_TRUE (response.complete);
    const auto received = server.received();
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0].method, "POST");
    EXPECT_EQ (received[0].body, options.body);
    EXPECT_EQ (received[0].headers["Content-Type"], "application/json");
    EXPECT_EQ (received[0].headers["Accept"], "application/json");
    EXPECT_EQ (received[0].headers["X-Malvex-Client"], "plugin-support/1");
}

TEST_F (HttpRequestTest, NoServerMeansNoAnswer)
{
    HttpRequest request;
    const auto response = request.perform (get (LoopbackServer::unusedAddress ("/feed.json")));
    EXPECT_FALSE (response.connected);
    EXPECT_FALSE (response.complete);
    EXPECT_EQ (response.statusCode, 0);
}

TEST_F (HttpRequestTest, AnAnswerBeyondTheLimitIsIncomplete)
{
    server.route ("/big", { 200, juce::String::repeatedString ("x", 5000) });

    HttpRequest request;
    auto options = get (server.url ("/big"));
    options.maxResponseBytes = 1000;
    const auto response = request.perform (options);
    EXPECT_TRUE (response.connected);
    EXPECT_FALSE (response.complete);
}

TEST_F (HttpRequestTest, AbortEndsARequestTheServerNeverAnswers)
{
    server.route ("/hang", LoopbackServer::Route::neverAnswering());

    HttpRequest request;
    auto options = get (server.url ("/hang"));
    options.connectionTimeoutMs = 60000; // only the abort can end it in time
    HttpRequest::Response response;
    std::atomic<bool> finished { false };

    std::thread worker ([&]
    {
        response = request.perform (options);
        finished = true;
    });

    server.waitForRequests (1, 5000);
    EXPECT_FALSE (finished.load());

    const auto abortedAt = juce::Time::getMillisecondCounterHiRes();
    request.abort();
    worker.join();
    const auto waitedMs = juce::Time::getMillisecondCounterHiRes() - abortedAt;

    EXPECT_LT (waitedMs, 5000.0) << "the request ran on until a time-out";
    EXPECT_FALSE (response.connected);
    EXPECT_TRUE (request.isAborted());

    // Once aborted, a request never goes out again.
    const auto before = server.received().size();
    EXPECT_FALSE (request.perform (get (server.url ("/hang"))).connected);
    EXPECT_EQ (server.received().size(), before);
}
