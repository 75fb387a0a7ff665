#pragma once

#include "Browser.h"

/** A browser that notes each address it is asked to open, in full, instead of opening it. */
class RecordingBrowser final : public malvex::Browser
{
public:
    juce::StringArray opened; ///< every address shown so far, oldest first

protected:
    void show (const juce::URL& address) override { opened.add (address.toString (true)); }
};
