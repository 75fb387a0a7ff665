#pragma once

#include "SostraBuildConfig.h"
#include "TavreloProcessor.h"
#include "devsupport/LoopbackServer.h"
#include "devsupport/MessagePump.h"

#include <memory>

/** Serves the feed the processor under test asks, naming release 1.2.0 (newer than any build of
    this tree), after `delayMs`.
*/
inline std::unique_ptr<LoopbackServer> serveNewerRelease (int delayMs = 0)
{
    auto server = LoopbackServer::forProductServices();
    LoopbackServer::Route feed (200, R"({"latest_version": "1.2.0", "download_url": "https://malvex.example/sostra/download", "release_notes_url": ""})");
    feed.delayMs = delayMs;
    server->route (SOSTRA_UPDATE_FEED_PATH, feed);
    return server;
}

/** Waits for the processor's update check to end and its change message to be delivered. */
inline void waitForUpdateCheck (TavreloProcessor& processor)
{
    pumpMessagesUntil ([&] { return ! processor.getUpdateChecker().isThreadRunning(); }, 10000);
    pumpMessages (50);
}
