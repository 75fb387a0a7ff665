#include "ServiceAddress.h"

#include "SostraBuildConfig.h"

bool ServiceAddress::portComesFromTheRun() noexcept
{
    return sizeof (SOSTRA_SERVICES_LOOPBACK_ORIGIN) > 1;
}

int ServiceAddress::parsePort (const juce::String& text)
{
    if (text.isEmpty() || text.length() > 5 || ! text.containsOnly ("0123456789"))
        return 0;

    const auto port = text.getIntValue();
    return port >= 1 && port <= 65535 ? port : 0;
}

juce::String ServiceAddress::getBaseUrl()
{
    if constexpr (sizeof (SOSTRA_SERVICES_LOOPBACK_ORIGIN) > 1)
    {
        if (const auto port = parsePort (juce::SystemStats::getEnvironmentVariable (portVariable, {}).trim()); port > 0)
            return SOSTRA_SERVICES_LOOPBACK_ORIGIN ":" + juce::String (port);
    }

    return juce::String (SOSTRA_SERVICES_BASE_URL).trimCharactersAtEnd ("/");
}
