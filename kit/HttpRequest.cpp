// What every HTTP back-end shares.

#include "HttpRequest.h"

namespace malvex
{
bool HttpRequest::isRedirectAllowed (const Options& options, const juce::String& target)
{
    // Text without "://" stays whole, so a relative "/login" matches neither scheme and is
    // refused.
    const auto scheme = target.upToFirstOccurrenceOf ("://", false, false).toLowerCase();

    if (scheme == "https")
        return true;

    // options.url is the request's starting address, not the hop that redirected.
    return scheme == "http" && ! options.secureRedirectsOnly && ! options.url.startsWithIgnoreCase ("https://");
}
} // namespace malvex
