/*
 * Drops blank texts before a virtual hook, whose process-wide implementation posts the rest to
 * JUCE's accessibility layer.
 */
#include "Announcer.h"

namespace malvex
{
namespace
{
    class SystemAnnouncer final : public Announcer
    {
    protected:
        void say (const juce::String& text) override
        {
            juce::AccessibilityHandler::postAnnouncement (text, juce::AccessibilityHandler::AnnouncementPriority::medium);
        }
    };
} // namespace

void Announcer::announce (const juce::String& text)
{
    // The trim only decides: a text with outer spaces is passed on unchanged.
    if (text.trim().isNotEmpty())
        say (text);
}

Announcer& Announcer::system()
{
    static SystemAnnouncer announcer;
    return announcer;
}
} // namespace malvex
