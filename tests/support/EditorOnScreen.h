#pragma once

#include "SostraIdentity.h"
#include "devsupport/MessagePump.h"
#include "support/EditorOnProcessor.h"
#include "support/OnScreen.h"
#include "support/ProductSettings.h"

#include <gtest/gtest.h>

#include <memory>

/** The editor in a window of its own on the virtual display, with the keyboard focus, driven
    with the keyboard as a person would: keys go through the window's peer. Skips without an X
    display and a window manager, which the keyboard focus and accessibility handlers need.
*/
class EditorOnScreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        productSettings().getSettingsFile().deleteFile();

        if (! windowManagerRuns())
            GTEST_SKIP() << "needs an X display with a window manager for the keyboard focus and a native window";
    }

    void TearDown() override
    {
        if (e != nullptr)
            e->editor->removeFromDesktop();

        e.reset();
    }

    /** Opens the editor on screen; the welcome shows on it when due, otherwise it counts as
        seen (whatever consent is on record stays).
    */
    bool openOnScreen (bool welcomeDue)
    {
        if (! welcomeDue)
            productSettings().setValue ("telemetry", "welcome_version", SOSTRA_WELCOME_VERSION);

        e = std::make_unique<EditorOnProcessor>();
        return bringWindowToFront (*e->editor, [this] { return e->editor->getPeer() != nullptr && e->editor->getPeer()->isFocused(); });
    }

    void press (const juce::KeyPress& key)
    {
        e->editor->getPeer()->handleKeyPress (key);
        pumpMessages (30);
    }

    std::unique_ptr<EditorOnProcessor> e;
};
