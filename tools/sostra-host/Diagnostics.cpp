#include "Diagnostics.h"

#include <iostream>

namespace diagnostics
{
namespace
{
    void print (const char* kind, const juce::String& message)
    {
        std::cerr << "sostra-host: " << kind << ": " << message << std::endl;
    }
} // namespace

int fail (const juce::String& message)
{
    print ("error", message);
    return exitFailure;
}

int refuseUsage (const juce::String& message)
{
    print ("error", message);
    return exitUsage;
}

void warn (const juce::String& message) { print ("warning", message); }
} // namespace diagnostics
