#include "AccessibilityTree.h"

#include "Diagnostics.h"
#include "HostWindow.h"
#include "UiaTree.h"
#include "devsupport/MessagePump.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

using diagnostics::fail;

#if JUCE_WINDOWS
namespace
{
/** What the reading thread hands over. */
struct Reading
{
    std::mutex lock;
    std::condition_variable finished;
    std::vector<std::string> lines;
    std::string error;
    std::atomic<bool> done { false };
};

/** Prints the tree read so far; the caller holds the lock. */
void printLines (const Reading& reading)
{
    for (const auto& line : reading.lines)
        std::cout << line << "\n";

    std::cout.flush();
}
} // namespace
#endif

int runAccessibilityTree (const juce::File& bundle, int timeoutMs, const std::vector<std::string>& keys)
{
#if ! JUCE_WINDOWS
    juce::ignoreUnused (bundle, timeoutMs, keys);
    return fail ("UI Automation is Windows' own: accessibility-tree runs on Windows only");
#else
    auto opened = OpenEditor::open (bundle);

    if (opened.editor == nullptr)
        return fail (opened.error);

    pumpMessages (200);

    auto* peer = opened.window->getPeer();
    auto* pluginWindow = peer != nullptr ? uia::findPluginWindow (peer->getNativeHandle()) : nullptr;

    if (pluginWindow == nullptr)
        return fail ("found no window of the plug-in's inside the host's window");

    // Each key is handled, and whatever it opens laid out, before the next.
    if (! keys.empty())
    {
        uia::giveKeyboardTo (pluginWindow);
        pumpMessages (100);
    }

    for (const auto& key : keys)
    {
        const auto virtualKey = uia::virtualKeyNamed (key);

        if (! virtualKey)
            return fail ("no key is named '" + juce::String (key) + "'");

        uia::pressKey (pluginWindow, *virtualKey);
        pumpMessages (150);
    }

    // UI Automation calls into the editor on this thread, the window's: it keeps pumping
    // messages while another thread reads. A UI Automation that hangs can hang this thread
    // too, inside a call to the editor, so the time limit is kept by a thread of its own.
    auto reading = std::make_shared<Reading>();
    std::thread reader ([reading, pluginWindow] {
        auto error = uia::readTree (pluginWindow, [&] (const std::string& line) {
            const std::scoped_lock hold (reading->lock);
            reading->lines.push_back (line);
        });

        const std::scoped_lock hold (reading->lock);
        reading->error = std::move (error);
        reading->done = true;
        reading->finished.notify_all();
    });

    std::thread watchdog ([reading, timeoutMs] {
        std::unique_lock hold (reading->lock);

        if (reading->finished.wait_for (hold, std::chrono::milliseconds (timeoutMs), [&] { return reading->done.load(); }))
            return;

        // The reader is stuck inside UI Automation and nothing can stop it: the process ends.
        printLines (*reading);
        std::cerr << "sostra-host: error: UI Automation did not answer within " << timeoutMs << " ms" << std::endl;
        std::_Exit (1);
    });

    while (! reading->done)
        pumpMessages (20);

    watchdog.join();

    {
        const std::scoped_lock hold (reading->lock);
        printLines (*reading);
    }

    reader.join();
    opened.close();

    return reading->error.empty() ? 0 : fail (reading->error);
#endif
}
