#pragma once

#include <functional>
#include <string>

/** What Windows' UI Automation, the interface screen readers such as NVDA and Narrator use,
    reads of a window. Built for Windows only.
*/
namespace uia
{
/** The first window inside `hostWindow` (a native window handle) that another module's JUCE
    made: the plug-in's editor in a host built on JUCE. Null if there is none.
*/
void* findPluginWindow (void* hostWindow);

/** Walks UI Automation's tree under `window` (its raw view: every element the window's
    providers expose) as a screen reader does, and gives `line` one line per element, indented
    two spaces a level: its control type, name, toggle state and help text. At most 400
    elements and 16 levels. Returns an empty text, or what failed. Runs on the calling thread, which must not be the window's own: the window's
    thread answers UI Automation while it pumps messages.
*/
std::string readTree (void* window, const std::function<void (const std::string&)>& line);
} // namespace uia
