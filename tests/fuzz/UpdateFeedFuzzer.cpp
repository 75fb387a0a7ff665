// The update feed's answer comes from the network. Whatever it says, what the checker takes from
// it must be safe to show and to hand to the system's browser launcher.

#include "FuzzSupport.h"
#include "JsonText.h"
#include "UpdateChecker.h"

using malvex::UpdateChecker;

// Runs the raw input through readFeed as a feed body, against a fixed running version, then holds
// any release that comes back to UpdateChecker's own limits, address check and version order. The
// status is worked out again here from version and address and must match.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const juce::String runningVersion ("1.0.0");
    const auto body = malvex::JsonText::fromUtf8 (data, size);
    const auto release = UpdateChecker::readFeed (body, runningVersion);

    // Refusing the body is a valid outcome, so only an accepted release is checked.
    if (! release.has_value())
        return 0;

    for (const auto* text : { &release->latestVersion, &release->downloadUrl, &release->releaseNotesUrl })
        if (text->length() > UpdateChecker::maxTextLength)
            sostra_fuzz::fail ("a feed text longer than the limit was taken: " + sostra_fuzz::quoted (*text));

    const auto& address = release->downloadUrl;

    // An empty address is allowed; any other must come back unchanged from a second pass through
    // the check.
    if (address.isNotEmpty() && UpdateChecker::sanitiseDownloadAddress (address) != address)
        sostra_fuzz::fail ("a download address that its own check changes was taken: " + sostra_fuzz::quoted (address));

    const auto newer = UpdateChecker::compareVersions (release->latestVersion, runningVersion);

    // Swapping the arguments must exactly negate the result: 1 one way needs -1 the other, and 0
    // needs 0.
    if (newer != -UpdateChecker::compareVersions (runningVersion, release->latestVersion))
        sostra_fuzz::fail ("version order is not symmetric for " + sostra_fuzz::quoted (release->latestVersion));

    // A newer version with an empty address still counts as up to date, since there is nothing to
    // download.
    const auto offered = newer > 0 && address.isNotEmpty();
    const auto expected = offered ? UpdateChecker::Status::updateAvailable : UpdateChecker::Status::upToDate;

    if (release->status != expected)
        sostra_fuzz::fail ("the feed's status does not follow from its version and address: version "
                           + sostra_fuzz::quoted (release->latestVersion) + ", address " + sostra_fuzz::quoted (address));

    return 0;
}
