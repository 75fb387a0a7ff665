#pragma once

#include "Announcer.h"

/** An announcer that notes each text it is asked to say instead of saying it. */
class RecordingAnnouncer final : public malvex::Announcer
{
public:
    juce::StringArray said; ///< every text announced so far, oldest first

protected:
    void say (const juce::String& text) override { said.add (text); }
};
