#pragma once

#include <functional>
#include <optional>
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
    two spaces a level: its control type, name, toggle state, help text and description (texts
    in quotes, with line breaks, quotes and backslashes escaped as in C). At most
    400 elements and 16 levels. Returns an empty text, or what failed. Runs on the calling thread,
    which must not be the window's own: the window's thread answers UI Automation while it pumps
    messages.
*/
std::string readTree (void* window, const std::function<void (const std::string&)>& line);

/** The virtual key of a key a user can press in the editor without modifiers: "tab", "space",
    "return" or "escape"; none for another name.
*/
std::optional<unsigned> virtualKeyNamed (const std::string& name);

/** Gives `window` (a native window handle) the keyboard focus as a click into it does, also when
    it has it already. Call it on the window's thread.
*/
void giveKeyboardTo (void* window);

/** Presses and releases `virtualKey` in `window` (a native window handle) as the keyboard does:
    the window's thread handles it when it next pumps messages.
*/
void pressKey (void* window, unsigned virtualKey);
} // namespace uia
