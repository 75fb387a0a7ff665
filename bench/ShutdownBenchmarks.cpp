// How long a host waits when it unloads the plug-in while the maker's services hang: the update
// checker and the telemetry client are destroyed while their request sits on a server that
// accepted the connection and never answers. Goal: well under 200 ms each.

#include "TelemetryClient.h"
#include "UpdateChecker.h"
#include "devsupport/LoopbackServer.h"

#include <benchmark/benchmark.h>

namespace
{
LoopbackServer& hangingServer()
{
    static LoopbackServer server;
    static const bool routed = [] {
        LoopbackServer::Route hang;
        hang.hang = true;
        server.route ("/api/updates/sostra.json", hang);
        server.route ("/api/telemetry/heartbeat", hang);
        return true;
    }();

    juce::ignoreUnused (routed);
    return server;
}

template <typename MakeAndStart>
void measureDestruction (benchmark::State& state, MakeAndStart&& makeAndStart)
{
    auto& server = hangingServer();

    for (auto _ : state)
    {
        const auto before = server.received().size();
        auto client = makeAndStart();

        if (server.waitForRequests (before + 1, 5000).size() <= before)
        {
            state.SkipWithError ("the request never reached the server");
            break;
        }

        const auto start = std::chrono::steady_clock::now();
        client.reset();
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
}

void BM_DestroyUpdateCheckerWhileFeedHangs (benchmark::State& state)
{
    measureDestruction (state, [] {
        malvex::UpdateChecker::Config config;
        config.productVersion = "1.0.0";
        config.feedUrl = hangingServer().url ("/api/updates/sostra.json");
        config.settingsPath = "MALVEX/SostraBenchmark";
        config.askFeedEveryTime = true; // an earlier run's cached answer must not skip the request
        auto checker = std::make_unique<malvex::UpdateChecker> (config);
        checker->startCheck();
        return checker;
    });
}

void BM_DestroyTelemetryClientWhileEndpointHangs (benchmark::State& state)
{
    measureDestruction (state, [] {
        malvex::TelemetryClient::Config config;
        config.productSlug = "sostra";
        config.productVersion = "1.0.0";
        config.endpointUrl = hangingServer().url ("/api/telemetry/heartbeat");
        config.settingsPath = "MALVEX/SostraBenchmark";
        config.consentVersion = "1";
        config.startupDelayMs = 0;
        auto client = std::make_unique<malvex::TelemetryClient> (config);
        client->setConsent (true);
        client->sendHeartbeatNow();
        return client;
    });
}
} // namespace

BENCHMARK (BM_DestroyUpdateCheckerWhileFeedHangs)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK (BM_DestroyTelemetryClientWhileEndpointHangs)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (10);
