/*
 * Sends non-blank addresses to one process-wide handler, or to the default browser while none is
 * set.
 */
#include "BrowserLauncher.h"

namespace malvex
{
namespace
{
    BrowserLauncher::Handler& handler()
    {
        // Built on first use, so even static initialisers can set it.
        static BrowserLauncher::Handler h;
        return h;
    }
} // namespace

void BrowserLauncher::open (const juce::URL& address)
{
    if (address.toString (true).trim().isEmpty())
        return;

    if (auto& h = handler())
        h (address);
    else
        address.launchInDefaultBrowser();
}

void BrowserLauncher::setHandler (Handler newHandler)
{
    handler() = std::move (newHandler);
}
} // namespace malvex
