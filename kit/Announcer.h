#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace malvex
{
/**
    Says short texts to whoever uses a screen reader: what changes on screen while the user waits
    (a request being sent, its answer, an update that turned up) and would otherwise pass unheard.
    The product hands out the system's announcer; a test hands out one that notes what would be
    said.
*/
class Announcer
{
public:
    virtual ~Announcer() = default;

    /** Announces the text; a blank text says nothing. */
    void announce (const juce::String& text);

    /** The platform's screen reader, through JUCE's accessibility announcements (where JUCE has
        no native accessibility, as on Linux, nothing is said); shared by the whole process.
    */
    static Announcer& system();

protected:
    /** Says a text that is not blank. */
    virtual void say (const juce::String& text) = 0;
};
} // namespace malvex
