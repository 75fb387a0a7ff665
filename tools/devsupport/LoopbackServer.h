#pragma once

#include <juce_core/juce_core.h>

/**
    The tests' web server: a real HTTP server on 127.0.0.1 (Python's http.server, run as a
    child process) that answers each path as told and records what it received.

    The server ends with this object, and by itself once this process is gone however it ended
    (a crash, a time limit): this object holds a lifeline connection to it, which the system
    closes with the process.
*/
class LoopbackServer
{
public:
    struct Route
    {
        Route (int statusCode = 200, juce::String text = {}) : status (statusCode), body (std::move (text)) {}

        int status = 200;
        juce::String body;
        juce::MemoryBlock bytes; ///< sent exactly as they are instead of `body`, when not empty
        juce::StringPairArray headers;
        int delayMs = 0;
        juce::String redirectTo; ///< a path or address for a Location header (status 301 unless set)
        bool hang = false;       ///< accept the request and never answer
        bool closeMidBody = false;
        bool dropConnection = false; ///< read the request, then close without any answer
        int trickleMs = 0;           ///< send the body a byte at a time, this long before each

        /** A route that accepts the request and never answers. */
        static Route neverAnswering()
        {
            Route route;
            route.hang = true;
            return route;
        }
    };

    struct Received
    {
        juce::String method, path, body;
        juce::StringPairArray headers;
    };

    /** Starts a server listening on the loopback address and port given (0: any free port). */
    explicit LoopbackServer (const juce::String& host = "127.0.0.1", int port = 0);

    /** Starts a server on the address where the plug-in under test looks for the maker's
        services (ServiceAddress: the test build's host, on the run's port).
    */
    static std::unique_ptr<LoopbackServer> forProductServices();

    /** Gives this process, and every program it starts, a free port of 127.0.0.1 for the
        product's services, unless the run that started it chose one already (the environment's
        ServiceAddress::portVariable). Programs that serve the product's services call it first,
        so that runs side by side never meet on one port.
    */
    static void chooseServicesPort();

    /** Given alone to a test program, it starts a server, prints its port, and ends at once
        without running any destructor (tests/support/TestMain.cpp).
    */
    static constexpr const char* startAndVanishArgument = "--start-a-loopback-server-and-vanish";
    ~LoopbackServer();

    /** False when the server could not be started; the reason is in getError(). */
    bool isRunning() const noexcept { return port > 0; }
    int getPort() const noexcept { return port; }
    juce::String getError() const { return error; }

    /** "http://<host>:<port>" followed by the path. */
    juce::String url (const juce::String& path) const;

    /** Answers requests for the path this way from now on. */
    void route (const juce::String& path, const Route& how);

    /** Every request received so far, in order. */
    std::vector<Received> received() const;

    /** Waits up to timeoutMs until at least `count` requests have arrived. */
    std::vector<Received> waitForRequests (size_t count, int timeoutMs) const;

    /** An address on 127.0.0.1 where nothing listens. */
    static juce::String unusedAddress (const juce::String& path);

private:
    juce::String control (const juce::String& command, const juce::String& body = {}) const;

    juce::ChildProcess process;
    juce::StreamingSocket lifeline;
    juce::String host;
    int port = 0;
    juce::String error;
};
