// The kit's abortable HTTP request against a real server on 127.0.0.1.

#include "HttpRequest.h"
#include "JsonText.h"
#include "devsupport/LoopbackServer.h"
#include "support/UnansweredLookup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using malvex::HttpRequest;

namespace
{
#if SOSTRA_HTTP_BACKEND_JUCE
// The request ends within a moment of its stream being cancelled, and a stream that a cancel
// does not end (a name lookup, Wine's WinINet in a blocked call) is left behind after 250 ms.
constexpr double abortLimitMs = 4000.0;
constexpr bool partialBodyMayBeDropped = true;
#else
// curl_multi_wakeup ends the poll at once.
constexpr double abortLimitMs = 2000.0;
constexpr bool partialBodyMayBeDropped = false;
#endif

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
        EXPECT_EQ (response.complete, c.complete);

        // What arrived of a body cut short is kept where the stack hands it over; JUCE's stream on
        // this platform may drop it once it sees the connection close. Either way it is incomplete.
        if (c.complete || ! partialBodyMayBeDropped)
            EXPECT_EQ (response.body, c.body);
        else
            EXPECT_TRUE (juce::String (c.body).startsWith (response.body)) << response.body;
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

TEST_F (HttpRequestTest, TheWholeRequestEndsWithinItsTotalTimeOut)
{
    // WinINet blocks inside a read until its buffer is full; only closing the handle ends it.
    // Each of these would run far beyond the bound if every byte or hop had a time-out of its
    // own: a body trickling in a byte every 200 ms, and a redirect to a server that never answers.
    LoopbackServer::Route trickle { 200, juce::String::repeatedString ("x", 100) };
    trickle.trickleMs = 200;
    server.route ("/trickle", trickle);
    server.route ("/hang", LoopbackServer::Route::neverAnswering());
    LoopbackServer::Route toHang;
    toHang.redirectTo = "/hang";
    server.route ("/to-hang", toHang);

    for (const auto* path : { "/trickle", "/to-hang" })
    {
        SCOPED_TRACE (path);
        HttpRequest request;
        auto options = get (server.url (path));
        options.connectionTimeoutMs = 8000;
        options.totalTimeoutMs = 1500;

        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto response = request.perform (options);
        const auto tookMs = juce::Time::getMillisecondCounterHiRes() - started;

        EXPECT_FALSE (response.complete);
        EXPECT_GE (tookMs, 1000.0);
        EXPECT_LT (tookMs, 1500.0 + abortLimitMs) << "the request outlived its bound";
    }
}

TEST_F (HttpRequestTest, AbortEndsARequestTheServerNeverAnswers)
{
    server.route ("/hang", LoopbackServer::Route::neverAnswering());

    HttpRequest request;
    auto options = get (server.url ("/hang"));
    options.connectionTimeoutMs = 60000; // only the abort can end it in time
    HttpRequest::Response response;
    std::atomic<bool> finished { false };

    std::thread worker ([&] {
        response = request.perform (options);
        finished = true;
    });

    server.waitForRequests (1, 5000);
    EXPECT_FALSE (finished.load());

    const auto abortedAt = juce::Time::getMillisecondCounterHiRes();
    request.abort();
    worker.join();
    const auto waitedMs = juce::Time::getMillisecondCounterHiRes() - abortedAt;

    EXPECT_LT (waitedMs, abortLimitMs) << "the request ran on until a time-out";
    EXPECT_FALSE (response.connected);
    EXPECT_TRUE (request.isAborted());

    // Once aborted, a request never goes out again.
    const auto before = server.received().size();
    EXPECT_FALSE (request.perform (get (server.url ("/hang"))).connected);
    EXPECT_EQ (server.received().size(), before);
}

TEST_F (HttpRequestTest, ANameLookupThatNeverAnswersHoldsUpNeitherAbortNorTimeOut)
{
    if (! UnansweredLookup::isAvailable())
        GTEST_SKIP() << "no stand-in for the system's name lookup here";

    // An abort while the name is looked up: the request ends at once, not with the lookup.
    {
        HttpRequest request;
        auto options = get ("http://" + UnansweredLookup::hostName ("abort") + "/feed");
        options.connectionTimeoutMs = 60000;
        const auto lookupsBefore = UnansweredLookup::lookupsStarted();
        HttpRequest::Response response;

        std::thread worker ([&] { response = request.perform (options); });
        ASSERT_TRUE (UnansweredLookup::waitForLookups (lookupsBefore + 1, 5000));

        const auto abortedAt = juce::Time::getMillisecondCounterHiRes();
        request.abort();
        worker.join();

        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - abortedAt, abortLimitMs) << "the abort waited for the lookup";
        EXPECT_FALSE (response.connected);
    }

    // The request's own bounds hold during a lookup too.
    struct Case
    {
        const char* name;
        int connectionTimeoutMs;
        int totalTimeoutMs;
    };

    for (const auto& c : { Case { "connection time-out", 500, 0 }, Case { "total time-out", 60000, 500 } })
    {
        SCOPED_TRACE (c.name);
        HttpRequest request;
        auto options = get ("http://" + UnansweredLookup::hostName ("bound") + "/feed");
        options.connectionTimeoutMs = c.connectionTimeoutMs;
        options.totalTimeoutMs = c.totalTimeoutMs;

        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto response = request.perform (options);

        EXPECT_FALSE (response.connected);
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 500.0 + abortLimitMs) << "the request waited for the lookup";
    }
}

TEST_F (HttpRequestTest, EachRequestKeepsItsOwnTimeOut)
{
    // A request that gives up after 300 ms runs beside one that waits for an answer taking a
    // second. WinINet keeps its time-outs on the one session every stream shares, where each
    // request's value replaced the others'.
    LoopbackServer::Route slow { 200, "late but welcome" };
    slow.delayMs = 1000;
    server.route ("/slow", slow);
    server.route ("/hang", LoopbackServer::Route::neverAnswering());

    HttpRequest patient, impatient;
    HttpRequest::Response patientResponse, impatientResponse;
    double impatientMs = 0.0;

    std::thread waitsLong ([&] {
        auto options = get (server.url ("/slow"));
        options.connectionTimeoutMs = 10000;
        patientResponse = patient.perform (options);
    });

    std::thread givesUp ([&] {
        // Started second, as a later instance's request would be.
        juce::Thread::sleep (100);
        auto options = get (server.url ("/hang"));
        options.connectionTimeoutMs = 300;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        impatientResponse = impatient.perform (options);
        impatientMs = juce::Time::getMillisecondCounterHiRes() - started;
    });

    waitsLong.join();
    givesUp.join();

    EXPECT_TRUE (patientResponse.complete) << "the other request's time-out cut this one off";
    EXPECT_EQ (patientResponse.body, "late but welcome");
    EXPECT_FALSE (impatientResponse.connected);
    EXPECT_LT (impatientMs, 300.0 + abortLimitMs);
}

TEST_F (HttpRequestTest, BodiesEndingInsideAUtf8SequenceAreReadWithinTheirBytes)
{
    // Each body ends in the lead byte of a multi-byte sequence whose rest never comes. Read in
    // buffers of exactly their size, AddressSanitizer catches any look beyond the last byte.
    const std::vector<std::string> bodies { "{\"a\": 1}\xe2", "\xf0", "gr\xc3\xbc\xc3", "ok\xf4\x8f" };

    for (size_t i = 0; i < bodies.size(); ++i)
    {
        const auto& bytes = bodies[i];
        SCOPED_TRACE (i);

        std::unique_ptr<char[]> exact (new char[bytes.size()]);
        std::memcpy (exact.get(), bytes.data(), bytes.size());
        const auto text = malvex::JsonText::fromUtf8 (exact.get(), bytes.size());
        const auto whole = bytes.substr (0, bytes.find_first_of ("\xe2\xf0\xc3\xf4"));
        EXPECT_TRUE (text.startsWith (juce::String::fromUTF8 (whole.data(), (int) whole.size())));
        EXPECT_LE (text.length(), (int) bytes.size());

        LoopbackServer::Route route;
        route.bytes.append (bytes.data(), bytes.size());
        const auto path = "/utf8/" + juce::String ((int) i);
        server.route (path, route);

        HttpRequest request;
        const auto response = request.perform (get (server.url (path)));
        EXPECT_TRUE (response.complete);
        EXPECT_EQ (response.body, text);
    }

    EXPECT_EQ (malvex::JsonText::fromUtf8 (nullptr, 0), juce::String());
}

TEST_F (HttpRequestTest, RedirectsFromHttpsGoToHttpsOnly)
{
    struct Case
    {
        const char* from;
        bool secureOnly;
        const char* to;
        bool allowed;
    };

    const Case cases[] {
        { "https://api.malvex.example/a", false, "https://cdn.malvex.example/b", true },
        { "https://api.malvex.example/a", false, "http://api.malvex.example/a", false },
        { "HTTPS://api.malvex.example/a", false, "HTTP://api.malvex.example/a", false },
        { "http://api.malvex.example/a", false, "http://api.malvex.example/b", true },
        { "http://api.malvex.example/a", false, "https://api.malvex.example/a", true },
        { "http://api.malvex.example/a", true, "http://api.malvex.example/b", false },
        { "http://api.malvex.example/a", true, "https://api.malvex.example/b", true },
        { "https://api.malvex.example/a", false, "ftp://api.malvex.example/a", false },
        { "https://api.malvex.example/a", false, "file:///etc/passwd", false },
    };

    for (const auto& c : cases)
    {
        auto options = get (c.from);
        options.secureRedirectsOnly = c.secureOnly;
        EXPECT_EQ (HttpRequest::isRedirectAllowed (options, c.to), c.allowed) << c.from << " -> " << c.to;
    }

    // Through a real redirect: a request held to secure redirects does not follow one to http,
    // and the 307 that asked for it is no answer at all. The body never reaches the target.
    server.route ("/target", { 200, "landed" });

    for (const auto status : { 301, 302, 303, 307, 308 })
    {
        SCOPED_TRACE (status);
        LoopbackServer::Route hop (status);
        hop.redirectTo = server.url ("/target");
        server.route ("/hop", hop);

        HttpRequest request;
        auto options = get (server.url ("/hop"));
        options.post = true;
        options.body = "{\"reply_email\": \"user@example.com\"}";
        options.secureRedirectsOnly = true;
        const auto response = request.perform (options);

        EXPECT_FALSE (response.connected);
        EXPECT_FALSE (response.complete);
        EXPECT_EQ (response.statusCode, 0);
    }

    for (const auto& r : server.received())
        EXPECT_NE (r.path, "/target");

    // The same redirect is followed where plain http is allowed, the body going along with a 307.
    LoopbackServer::Route hop (307);
    hop.redirectTo = server.url ("/target");
    server.route ("/hop", hop);
    HttpRequest request;
    auto options = get (server.url ("/hop"));
    options.post = true;
    options.body = "kept";
    const auto response = request.perform (options);
    EXPECT_TRUE (response.complete);
    EXPECT_EQ (response.body, "landed");
    const auto received = server.received();
    ASSERT_FALSE (received.empty());
    EXPECT_EQ (received.back().path, "/target");
    EXPECT_EQ (received.back().method, "POST");
    EXPECT_EQ (received.back().body, "kept");
}
