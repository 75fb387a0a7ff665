/*
 * Filters out blank addresses, then leaves the launch to a virtual hook.
 */
#include "Browser.h"

namespace malvex
{
namespace
{
    class SystemBrowser final : public Browser
    {
    protected:
        void show (const juce::URL& address) override { address.launchInDefaultBrowser(); }
    };
} // namespace

void Browser::open (const juce::URL& address)
{
    // `true` keeps the GET parameters in the text being tested.
    if (address.toString (true).trim().isNotEmpty())
        show (address);
}

Browser& Browser::system()
{
    static SystemBrowser browser;
    return browser;
}
} // namespace malvex
