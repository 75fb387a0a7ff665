// Where the keyboard is: on a real window, a control that Tab (or a key that opens or closes a
// dialog) brings the focus to draws a teal ring around itself, and after a click nothing shows.

#include "devsupport/ComponentSearch.h"
#include "devsupport/MessagePump.h"
#include "support/EditorOnScreen.h"
#include "support/NewerRelease.h"
#include "support/OnScreen.h"

#include <gtest/gtest.h>

namespace
{
const juce::Colour accent { 0xff8bd5ca };

int distanceToAccent (juce::Colour c)
{
    const auto d = [] (int a, int b) { return (a - b) * (a - b); };
    return d (c.getRed(), accent.getRed()) + d (c.getGreen(), accent.getGreen()) + d (c.getBlue(), accent.getBlue());
}

/** Passes when the two pictures of the window differ by a ring around `area`: pixels changed
    along each of its four sides, none in its middle and none outside it, every one of them
    toward the accent.
*/
::testing::AssertionResult ringAround (const juce::Image& without, const juce::Image& with, juce::Rectangle<int> area)
{
    if (without.getBounds() != with.getBounds())
        return ::testing::AssertionFailure() << "the window changed size, from " << without.getBounds().toString() << " to " << with.getBounds().toString();

    const auto w = area.getWidth(), h = area.getHeight();
    const auto middle = area.reduced (w / 3, h / 3);
    const auto across = area.reduced (w / 3, 0), down = area.reduced (0, h / 3);
    int outside = 0, inMiddle = 0, awayFromAccent = 0, changed = 0;
    bool left = false, right = false, top = false, bottom = false;

    for (int y = 0; y < with.getHeight(); ++y)
    {
        for (int x = 0; x < with.getWidth(); ++x)
        {
            const auto before = without.getPixelAt (x, y);
            const auto after = with.getPixelAt (x, y);

            if (before == after)
                continue;

            if (! area.contains (x, y))
            {
                ++outside;
                continue;
            }

            ++changed;
            inMiddle += middle.contains (x, y) ? 1 : 0;
            // The ring's faint anti-aliased fringe rounds a channel either way.
            const auto slight = std::abs (after.getRed() - before.getRed()) <= 2 && std::abs (after.getGreen() - before.getGreen()) <= 2
                                && std::abs (after.getBlue() - before.getBlue()) <= 2;
            awayFromAccent += ! slight && distanceToAccent (after) >= distanceToAccent (before) ? 1 : 0;
            left = left || (down.contains (x, y) && x < area.getX() + w / 4);
            right = right || (down.contains (x, y) && x >= area.getRight() - w / 4);
            top = top || (across.contains (x, y) && y < area.getY() + h / 4);
            bottom = bottom || (across.contains (x, y) && y >= area.getBottom() - h / 4);
        }
    }

    if (outside == 0 && inMiddle == 0 && awayFromAccent == 0 && left && right && top && bottom)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "around " << area.toString() << ": " << changed << " pixels changed inside ("
                                         << inMiddle << " in the middle, " << awayFromAccent << " away from the accent), "
                                         << outside << " outside; sides " << (left ? "" : "-") << "left "
                                         << (right ? "" : "-") << "right " << (top ? "" : "-") << "top "
                                         << (bottom ? "" : "-") << "bottom";
}

::testing::AssertionResult samePicture (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return ::testing::AssertionFailure() << "the window changed size, from " << b.getBounds().toString() << " to " << a.getBounds().toString();

    int changed = 0;
    juce::Rectangle<int> where;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
            {
                ++changed;
                where = where.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : where.getUnion ({ x, y, 1, 1 });
            }

    if (changed == 0)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << changed << " pixels differ, within " << where.toString();
}

class EditorFocusRingOnScreen : public EditorOnScreen
{
protected:
    /** Opens the window with the update notice shown, the pointer resting on `restingPoint`. */
    void openWithUpdate()
    {
        server = serveNewerRelease();
        ASSERT_TRUE (server->isRunning()) << server->getError();
        ASSERT_TRUE (openOnScreen (false));
        waitForUpdateCheck (e->processor);
        ASSERT_TRUE (e->updateLink().isVisible());

        // The window manager fits the window to the screen in its own time, and the news can wait
        // unread in the X library's queue (wakeWindowEvents): pictures taken before and after
        // that would differ everywhere.
        auto size = e->editor->getBounds();

        for (int steady = 0, waited = 0; steady < 3 && waited < 50; ++waited)
        {
            wakeWindowEvents (*e->editor);
            pumpMessages (100);
            steady = e->editor->getBounds() == size ? steady + 1 : 0;
            size = e->editor->getBounds();
        }
        moveMouseTo (restingPoint());
    }

    void TearDown() override
    {
        EditorOnScreen::TearDown();
        server.reset();
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    }

    void mouseEvent (juce::Point<int> at, juce::ModifierKeys buttons)
    {
        e->editor->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), buttons,
                                                juce::MouseInputSource::defaultPressure,
                                                juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    }

    /** The system's pointer goes there too: a button asks where that is when the focus comes or
        goes, and would show itself hovered if it were still over it.
    */
    void moveMouseTo (juce::Point<int> at)
    {
        juce::Desktop::getInstance().getMainMouseSource().setScreenPosition (e->editor->localPointToGlobal (at).toFloat());
        mouseEvent (at, {});
        pumpMessages (30);
    }

    /** A click at `at`, after which the pointer goes back to rest and every button looks normal
        again (JUCE lets go of a clicked button once it has been painted pressed).
    */
    void clickAt (juce::Point<int> at)
    {
        mouseEvent (at, {});
        mouseEvent (at, juce::ModifierKeys::leftButtonModifier);
        mouseEvent (at, {});
        pumpMessages (30);
        moveMouseTo (restingPoint());

        for (auto* button : { &e->button ("?"), &e->button ("Re-arm Notes") })
        {
            button->createComponentSnapshot (button->getLocalBounds());
            pumpMessagesUntil ([&] { return button->getState() == juce::Button::buttonNormal; }, 1000);
        }
    }

    void click (juce::Component& c) { clickAt (e->editor->getLocalArea (&c, c.getLocalBounds()).getCentre()); }

    juce::Rectangle<int> areaOf (juce::Component& c) const { return e->editor->getLocalArea (&c, c.getLocalBounds()); }

    static juce::Component* focused() { return juce::Component::getCurrentlyFocusedComponent(); }

    static juce::String nameOf (juce::Component* c)
    {
        return c == nullptr ? juce::String ("nothing") : c->getTitle() + " / " + c->getName() + " (" + typeid (*c).name() + ")";
    }

    /** Tabs through every control of `container` from where the focus is, each in turn showing
        its ring; a click on `blank` (which takes no focus) leaves the focus there and takes the
        ring away again.
    */
    void expectTabRingsEachControlOf (juce::Component& container, juce::Point<int> blank)
    {
        const auto controls = container.createKeyboardFocusTraverser()->getAllComponents (&container);
        ASSERT_GE (controls.size(), 2u);

        for (size_t i = 0; i < controls.size(); ++i)
        {
            press (tab);
            auto* control = focused();
            ASSERT_NE (control, nullptr);
            ASSERT_TRUE (container.isParentOf (control)) << nameOf (control);
            const auto withRing = e->snapshot();

            clickAt (blank);
            ASSERT_EQ (focused(), control) << "the click on a blank spot moved the focus to " << nameOf (focused());
            EXPECT_TRUE (ringAround (e->snapshot(), withRing, areaOf (*control))) << "Tab " << i << " to " << nameOf (control);
        }
    }

    const juce::KeyPress tab { juce::KeyPress::tabKey, {}, '\t' };
    const juce::KeyPress shiftTab { juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, '\t' };
    const juce::KeyPress returnKey { juce::KeyPress::returnKey, {}, '\r' };
    const juce::KeyPress escape { juce::KeyPress::escapeKey };

    /** A point of the window, given in content units at any scale. */
    juce::Point<int> inWindow (int x, int y) const { return e->editor->getLocalPoint (&e->content(), juce::Point<int> (x, y)); }

    // Inside the editor's panel, right of the description, and above the panel (where the help's
    // backdrop is once it is open): spots with no control.
    juce::Point<int> restingPoint() const { return inWindow (440, 200); }
    juce::Point<int> aboveThePanel() const { return inWindow (230, 8); }

    std::unique_ptr<LoopbackServer> server;
};
} // namespace

TEST_F (EditorFocusRingOnScreen, TabRingsEachControlOfTheWindowAndAClickRingsNone)
{
    ASSERT_NO_FATAL_FAILURE (openWithUpdate());
    const auto noRing = e->snapshot();
    ASSERT_EQ (e->editor->createKeyboardFocusTraverser()->getAllComponents (e->editor.get()).size(), 8u)
        << "the four icons, \"?\", the notice, \"Enabled\" and \"Re-arm Notes\"";

    expectTabRingsEachControlOf (*e->editor, restingPoint());

    // Clicked, a control takes the focus and shows no ring: the window looks as with nothing focused.
    for (auto* clicked : { &e->button ("Re-arm Notes"), &e->button ("?") })
    {
        press (tab);
        click (*clicked);

        if (clicked->getButtonText() == "?")
        {
            // Opened by the click, the help shows no ring either, until a key moves the focus.
            auto& help = e->dialog<SostraHelpDialog>();
            ASSERT_TRUE (help.isVisible());
            auto* first = focused();
            ASSERT_TRUE (help.isParentOf (first)) << nameOf (first);
            const auto openedByClick = e->snapshot();
            press (tab);
            press (shiftTab);
            ASSERT_EQ (focused(), first);
            EXPECT_TRUE (ringAround (openedByClick, e->snapshot(), areaOf (*first)));

            // "Close" clicked: the focus goes back to "?", which shows no ring.
            auto* close = findIn<juce::Button> (help, [] (juce::Button& b) { return b.getButtonText() == "Close"; });
            ASSERT_NE (close, nullptr);
            click (*close);
            ASSERT_FALSE (help.isVisible());
        }

        EXPECT_TRUE (clicked->hasKeyboardFocus (false)) << nameOf (focused());
        EXPECT_TRUE (samePicture (e->snapshot(), noRing)) << "after a click on " << clicked->getButtonText();
    }
}

TEST_F (EditorFocusRingOnScreen, KeysThatOpenAndCloseTheHelpRingWhereTheFocusGoes)
{
    ASSERT_NO_FATAL_FAILURE (openWithUpdate());
    const auto noRing = e->snapshot();
    auto& help = e->dialog<SostraHelpDialog>();
    auto& helpButton = e->button ("?");

    // Opened from the keyboard, the help rings its first control, then each control Tab reaches,
    // the download link, the consent box and the links at the foot of its body among them.
    clickAt (restingPoint());
    helpButton.grabKeyboardFocus();
    pumpMessages (30);
    press (returnKey);
    ASSERT_TRUE (help.isVisible());
    auto* first = focused();
    ASSERT_TRUE (help.isParentOf (first)) << nameOf (first);
    const auto withRing = e->snapshot();
    clickAt (aboveThePanel());
    ASSERT_EQ (focused(), first);
    EXPECT_TRUE (ringAround (e->snapshot(), withRing, areaOf (*first))) << nameOf (first);

    expectTabRingsEachControlOf (help, aboveThePanel());

    // Escape closes it and the focus, back on "?", shows there.
    press (escape);
    ASSERT_FALSE (help.isVisible());
    ASSERT_TRUE (helpButton.hasKeyboardFocus (false)) << nameOf (focused());
    EXPECT_TRUE (ringAround (noRing, e->snapshot(), areaOf (helpButton)));
}
