// The icon links and their tooltip window, built on their own: the buttons, and a stand-in for the
// editor as the tooltip window's parent. No browser is ever opened; a recording browser notes the
// addresses instead.

#include "support/RecordingBrowser.h"
#include "TavreloProcessor.h"
#include "EditorIcons.h"
#include "TavreloEditor.h"
#include "devsupport/MessagePump.h"
#include "support/OnScreen.h"
#include "support/ProductSettings.h"

#include "SostraBuildConfig.h"

#include "support/ComponentProbes.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using LinkButton = TavreloEditor::LinkDrawableButton;
using TipWindow = TavreloEditor::IconTooltipWindow;

const juce::Colour iconGrey { 0xff9aa3a3 };
const juce::Colour iconColour { 0xffcad3f5 };
const juce::Colour hoverColour { 0xfff4f7ff };

struct Icon
{
    const char* name;
    const char* svg;
};

const Icon allIcons[] { { "globe", EditorIcons::globe },
                        { "book", EditorIcons::book },
                        { "envelope", EditorIcons::envelope },
                        { "chat", EditorIcons::chat } };

std::unique_ptr<juce::Drawable> parseIcon (const char* svg)
{
    if (auto xml = juce::XmlDocument (juce::String (svg)).getDocumentElement())
        return juce::Drawable::createFromSVG (*xml);

    return {};
}

bool channelsNear (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance
           && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

/** Pixels fully covered by a shape of this colour. Edges blend towards transparent, so only
    (nearly) opaque pixels are compared closely.
*/
int countSolid (const juce::Image& image, juce::Colour colour)
{
    int count = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (const auto p = image.getPixelAt (x, y); p.getAlpha() >= 0xf8 && channelsNear (p, colour, 2))
                ++count;

    return count;
}

/** Pixels of roughly this colour, edges included (all but the faintest, whose colour is mostly
    rounding).
*/
int countNear (const juce::Image& image, juce::Colour colour)
{
    int count = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (const auto p = image.getPixelAt (x, y); p.getAlpha() >= 0x40 && channelsNear (p, colour, 16))
                ++count;

    return count;
}

} // namespace

//==============================================================================
TEST (EditorIconLinksIcons, EveryIconParsesIntoADrawableInTheNeutralGrey)
{
    for (const auto& icon : allIcons)
    {
        SCOPED_TRACE (icon.name);

        auto drawable = parseIcon (icon.svg);
        ASSERT_NE (drawable, nullptr);
        EXPECT_FALSE (drawable->getDrawableBounds().isEmpty());

        // The grey is what the buttons recolour; an icon drawn in anything else would keep it.
        EXPECT_TRUE (drawable->replaceColour (iconGrey, iconColour));
    }
}

TEST (EditorIconLinksIcons, ShapesAreInkedOnTheirOutlinesAndEmptyInside)
{
    // Points on the 24 × 24 grid: on an outline (or a filled eye) they are inked, inside a shape
    // they stay clear, since only the eyes are filled. The envelope's outer corner is clear only
    // because the corners are rounded.
    struct Probe
    {
        const char* svg;
        float x, y;
        bool inked;
    };

    const Probe probes[] {
        { EditorIcons::globe, 18.0f, 6.0f, true },  // the circle
        { EditorIcons::globe, 5.0f, 12.0f, true },  // the equator
        { EditorIcons::globe, 12.0f, 3.6f, true },  // the meridian's top
        { EditorIcons::globe, 6.5f, 9.5f, false },  // between circle and meridian
        { EditorIcons::globe, 12.0f, 8.0f, false }, // inside the meridian
        { EditorIcons::book, 4.0f, 11.0f, true },   // left page's outer edge
        { EditorIcons::book, 20.0f, 11.0f, true },  // right page's outer edge
        { EditorIcons::book, 12.0f, 13.0f, true },  // the spine
        { EditorIcons::book, 8.0f, 12.0f, false },
        { EditorIcons::book, 16.0f, 12.0f, false },
        { EditorIcons::envelope, 4.0f, 12.0f, true },  // left side
        { EditorIcons::envelope, 12.0f, 13.0f, true }, // the flap's point
        { EditorIcons::envelope, 8.0f, 15.5f, false },
        { EditorIcons::envelope, 3.3f, 5.3f, false }, // outside the rounded corner
        { EditorIcons::chat, 12.0f, 6.6f, true },     // the top of the face
        { EditorIcons::chat, 9.5f, 12.0f, true },     // left eye
        { EditorIcons::chat, 14.5f, 12.0f, true },    // right eye
        { EditorIcons::chat, 12.0f, 12.0f, false },   // between the eyes
    };

    constexpr float scale = 4.0f;

    for (const auto& probe : probes)
    {
        SCOPED_TRACE (juce::String (probe.x) + ", " + juce::String (probe.y));

        auto drawable = parseIcon (probe.svg);
        ASSERT_NE (drawable, nullptr);

        juce::Image image (juce::Image::ARGB, 96, 96, true);
        {
            juce::Graphics g (image);
            drawable->draw (g, 1.0f, juce::AffineTransform::scale (scale));
        }

        const auto pixel = image.getPixelAt ((int) (probe.x * scale), (int) (probe.y * scale));

        if (probe.inked)
        {
            EXPECT_EQ (pixel.getAlpha(), 0xff);
            EXPECT_TRUE (channelsNear (pixel, iconGrey, 2)) << pixel.toDisplayString (true);
        }
        else
        {
            EXPECT_EQ (pixel.getAlpha(), 0) << pixel.toDisplayString (true);
        }
    }
}

//==============================================================================
class EditorIconLinksButton : public ::testing::Test
{
protected:
    RecordingBrowser browser;
    const juce::StringArray& opened = browser.opened;
};

TEST_F (EditorIconLinksButton, IconsShowInTheThemeColourAndBrightenWhileHoveredOrPressed)
{
    struct State
    {
        juce::Button::ButtonState state;
        juce::Colour shown, notShown;
    };

    const State states[] { { juce::Button::buttonNormal, iconColour, hoverColour },
                           { juce::Button::buttonOver, hoverColour, iconColour },
                           { juce::Button::buttonDown, hoverColour, iconColour } };

    for (const auto& icon : allIcons)
    {
        SCOPED_TRACE (icon.name);

        LinkButton button (icon.name);
        button.configure (icon.svg, "tip", browser, "https://example.invalid/");
        button.setBounds (0, 0, 48, 48);

        ASSERT_NE (button.getNormalImage(), nullptr);
        ASSERT_NE (button.getOverImage(), nullptr);
        ASSERT_NE (button.getDownImage(), nullptr);

        for (const auto& s : states)
        {
            SCOPED_TRACE ((int) s.state);

            button.setState (s.state);
            const auto image = snapshotOf (button);

            EXPECT_GT (countSolid (image, s.shown), 20);
            EXPECT_EQ (countNear (image, s.notShown), 0);
            EXPECT_EQ (countNear (image, iconGrey), 0);
        }
    }
}

TEST_F (EditorIconLinksButton, IconFillsTheButtonUpToATwoPixelMargin)
{
    // The globe's outline is as wide as it is high, so it touches the margin on all four sides.
    LinkButton button ("Website");
    button.configure (EditorIcons::globe, "tip", browser, "https://example.invalid/");
    button.setBounds (0, 0, 48, 48);

    const auto image = snapshotOf (button);

    const auto columnInked = [&] (int x) {
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt (x, y).getAlpha() > 0)
                return true;

        return false;
    };

    for (const int x : { 0, 1, 46, 47 })
        EXPECT_FALSE (columnInked (x)) << x;

    for (const int x : { 2, 45 })
        EXPECT_TRUE (columnInked (x)) << x;
}

TEST_F (EditorIconLinksButton, ClickingTheBookOpensTheUserGuide)
{
    const auto guideAddress = juce::String (SOSTRA_WEBSITE_URL) + "/sostra/guide/";

    LinkButton guide ("Documentation");
    {
        // The button must keep its own copy of the address.
        juce::String address (guideAddress);
        guide.configure (EditorIcons::book, "Open Sostra user guide", browser, address);
        address = "https://wrong.invalid/";
    }

    guide.triggerClick();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! opened.isEmpty(); }, 2000));
    pumpMessages (20);

    EXPECT_EQ (opened, juce::StringArray (guideAddress));
}

TEST_F (EditorIconLinksButton, AnIconWithoutAnAddressOpensNothing)
{
    for (const char* address : { "", "   " })
    {
        LinkButton button ("Website");
        button.configure (EditorIcons::book, "Open Malvex website", browser, address);
        button.triggerClick();
        pumpMessages (50);
        EXPECT_TRUE (opened.isEmpty()) << "opened " << opened[0];
    }
}

TEST_F (EditorIconLinksButton, AnIconThatDoesNotParseLeavesAWorkingButtonWithoutImages)
{
    // Nothing, text that is not XML, a document cut off inside its content, and well-formed XML
    // that is not SVG. (A bare "<svg" is not among them: the XML reader takes it for an empty
    // document, which makes an empty picture.)
    for (const char* svg : { "", "globe", "<svg viewBox=\"0 0 24 24\"><circle r=\"1\"", "<html><body/></html>" })
    {
        SCOPED_TRACE (svg);
        browser.opened.clear();

        LinkButton button ("Website");
        button.configure (svg, "Open Malvex website", browser, "https://example.invalid/page");
        button.setBounds (0, 0, 26, 26);

        EXPECT_EQ (button.getNormalImage(), nullptr);
        EXPECT_EQ (button.getOverImage(), nullptr);
        EXPECT_EQ (button.getDownImage(), nullptr);

        EXPECT_EQ (button.getTooltip(), "Open Malvex website");
        EXPECT_TRUE (button.getMouseCursor() == juce::MouseCursor::PointingHandCursor);

        ASSERT_TRUE (button.onClick != nullptr);
        button.onClick();
        EXPECT_EQ (opened, juce::StringArray ("https://example.invalid/page"));
    }
}

//==============================================================================
namespace
{
/** Puts this process in the foreground, as JUCE sees it, by giving one of its windows the
    keyboard focus.

    JUCE shows tips only while the process is in the foreground (or the plug-in's window sits
    in the foreground application's window, which JUCE only checks on Windows). On Linux the
    process counts as in the foreground once one of its windows has had the focus, which takes
    an X display with a window manager; a headless run can never get there.
*/
bool bringProcessToFront (juce::Component& window)
{
    if (juce::Process::isForegroundProcess())
        return true;

    if (! windowManagerRuns())
        return false;

    // JUCE notes the process as active when the focus event arrives.
    return bringWindowToFront (window, [] { return juce::Process::isForegroundProcess(); });
}
} // namespace

/** A stand-in for the editor with its four icons registered, in the editor's order, its "?"
    button (a tip of its own, not registered) and a part inside the guide icon.
*/
class EditorIconLinksTooltip : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor.setSize (TavreloEditor::contentWidth, TavreloEditor::contentHeight);

        website.configure (EditorIcons::globe, "Open Malvex website", browser, "https://example.invalid/");
        guide.configure (EditorIcons::book, "Open Sostra user guide", browser, "https://example.invalid/sostra/guide/");
        contact.configure (EditorIcons::envelope, "Contact MALVEX support", browser, {});
        community.configure (EditorIcons::chat, "Join Malvex on Discord", browser, "https://example.invalid/chat");

        int x = 300;

        for (auto* icon : { &website, &guide, &contact, &community })
        {
            icon->setBounds (x, 16, 26, 26);
            editor.addAndMakeVisible (icon);
            x += 30;
        }

        help.setTooltip ("Help and privacy");
        help.setBounds (16, 16, 24, 24);
        editor.addAndMakeVisible (help);

        guidePart.setTooltip ("a part's own tip");
        guidePart.setBounds (4, 4, 8, 8);
        guide.addAndMakeVisible (guidePart);

        tips = std::make_unique<TipWindow> (&editor);

        for (auto* icon : { &website, &guide, &contact, &community })
            tips->addIcon (icon);
    }

    void TearDown() override
    {
        tips.reset();
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    }

    RecordingBrowser browser;
    juce::Component editor;
    LinkButton website { "Website" }, guide { "Documentation" }, contact { "Email" }, community { "Discord" };
    juce::TextButton help { "?" };
    juce::Label guidePart;
    std::unique_ptr<TipWindow> tips;
};

/** The same, with the process brought to the foreground first, which needs an X display. */
class EditorIconLinksTooltipInFront : public EditorIconLinksTooltip
{
protected:
    void SetUp() override
    {
        // Before the tooltip window exists: its timer's pointer queries would read the focus event
        // off the X connection without the message loop noticing it.
        editor.setSize (TavreloEditor::contentWidth, TavreloEditor::contentHeight);

        if (! bringProcessToFront (editor))
            GTEST_SKIP() << "JUCE shows tips only while the process is in the foreground, which on "
                            "Linux needs an X display with a window manager";

        EditorIconLinksTooltip::SetUp();
    }
};

TEST_F (EditorIconLinksTooltip, TheWindowSitsInTheEditorAndShowsNothingWhileTheProcessIsInTheBackground)
{
    EXPECT_EQ (tips->getParentComponent(), &editor);

    if (juce::Process::isForegroundProcess())
        GTEST_SKIP() << "this process is in the foreground, so the background case cannot be shown";

    for (auto* c : std::initializer_list<juce::Component*> { &website, &guide, &contact, &community, &guidePart })
        EXPECT_EQ (tips->getTipFor (*c), juce::String()) << c->getName();
}

TEST_F (EditorIconLinksTooltipInFront, OnlyRegisteredIconsShowATipAndAlwaysTheirOwn)
{
    auto* guideImage = guide.getCurrentImage();
    ASSERT_NE (guideImage, nullptr);
    ASSERT_GT (guideImage->getNumChildComponents(), 0);

    LinkButton unregistered ("Unregistered");
    unregistered.configure (EditorIcons::globe, "not registered", browser, "https://example.invalid/");
    editor.addAndMakeVisible (unregistered);

    const std::pair<juce::Component*, juce::String> cases[] {
        { &website, "Open Malvex website" },
        { &guide, "Open Sostra user guide" },
        { &contact, "Contact MALVEX support" },
        { &community, "Join Malvex on Discord" },
        { &guidePart, "Open Sostra user guide" },                        // a child with a tip of its own
        { guideImage->getChildComponent (0), "Open Sostra user guide" }, // a grandchild: a shape of the icon
        { &help, {} },                                                   // the "?" button's own tip is ignored
        { &unregistered, {} },
        { &editor, {} },
        { tips.get(), {} },
    };

    for (const auto& [component, expected] : cases)
        EXPECT_EQ (tips->getTipFor (*component), expected) << component->getName();
}

TEST_F (EditorIconLinksTooltipInFront, NoTipWhileAMouseButtonIsHeldDown)
{
    for (const auto button : { juce::ModifierKeys::leftButtonModifier, juce::ModifierKeys::rightButtonModifier })
    {
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys (button);
        EXPECT_EQ (tips->getTipFor (website), juce::String());
        EXPECT_EQ (tips->getTipFor (guidePart), juce::String());
    }

    // A held modifier key is not a mouse button.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (tips->getTipFor (website), "Open Malvex website");
}

TEST_F (EditorIconLinksTooltipInFront, NoTipForAnIconBlockedByAModalComponent)
{
    // A modal component elsewhere blocks the icons; one that holds them does not.
    juce::Component blocker;
    blocker.enterModalState (false);
    EXPECT_EQ (tips->getTipFor (website), juce::String());
    EXPECT_EQ (tips->getTipFor (guidePart), juce::String());
    blocker.exitModalState (0);

    editor.enterModalState (false);
    EXPECT_EQ (tips->getTipFor (website), "Open Malvex website");
    EXPECT_EQ (tips->getTipFor (guidePart), "Open Sostra user guide");
    editor.exitModalState (0);

    pumpMessages (20);
}

TEST_F (EditorIconLinksTooltipInFront, TheFirstRegisteredAncestorDecides)
{
    // The icons are looked at in registration order, and the first one found above the component
    // decides, even when it has no tip to give.
    TipWindow containerFirst (nullptr);
    containerFirst.addIcon (&editor);
    containerFirst.addIcon (&website);
    EXPECT_EQ (containerFirst.getTipFor (website), juce::String());

    TipWindow iconFirst (nullptr);
    iconFirst.addIcon (&website);
    iconFirst.addIcon (&editor);
    EXPECT_EQ (iconFirst.getTipFor (website), "Open Malvex website");
    EXPECT_EQ (iconFirst.getTipFor (help), juce::String());
}

//==============================================================================
/** The real editor, at twice its size, in the foreground (which needs an X display). */
class EditorIconLinksTooltipInFrontOfTheRealEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        productSettings().setValue ("ui", "scale", 2.0);
        editor.reset (dynamic_cast<TavreloEditor*> (processor.createEditor()));

        if (! bringProcessToFront (*editor))
            GTEST_SKIP() << "JUCE shows tips only while the process is in the foreground, which on "
                            "Linux needs an X display with a window manager";
    }

    void TearDown() override
    {
        if (editor != nullptr)
        {
            editor->removeFromDesktop();
            processor.editorBeingDeleted (editor.get());
        }

        editor.reset();
        productSettings().getSettingsFile().deleteFile();
    }

    juce::Button& control (const juce::String& name) const
    {
        auto* b = findIn<juce::Button> (*editor, [&] (juce::Button& c) { return c.getName() == name || c.getButtonText() == name; });
        jassert (b != nullptr);
        return *b;
    }

    TavreloProcessor processor;
    std::unique_ptr<TavreloEditor> editor;
};

TEST_F (EditorIconLinksTooltipInFrontOfTheRealEditor, EachIconAnswersWithItsTipAndTheTipSitsUnderThePointer)
{
    ASSERT_EQ (editor->getWidth(), 920);
    auto* tips = findIn<juce::TooltipWindow> (*editor);
    ASSERT_NE (tips, nullptr);

    const std::pair<const char*, const char*> cases[] {
        { "Website", "Open Malvex website" },
        { "Documentation", "Open Sostra user guide" },
        { "Email", "Contact MALVEX support" },
        { "Discord", "Join Malvex on Discord" },
        { "Re-arm Notes", "" },
        { "?", "" },
    };

    for (const auto& [name, tip] : cases)
        EXPECT_EQ (tips->getTipFor (control (name)), juce::String (tip)) << name;

    // Shown for the pointer at the website icon's centre, the tip lies centred under it and 24
    // content units (48 pixels at this scale) lower, in the window's scaled content.
    auto& website = control ("Website");
    const auto pointer = website.getScreenBounds().getCentre();
    // Read at once: the window's own timer hides a tip whose pointer is not really there.
    tips->displayTip (pointer, "Open Malvex website");
    ASSERT_TRUE (tips->isVisible());

    const auto shown = tips->getScreenBounds();
    EXPECT_NEAR (shown.getCentreX(), pointer.x, 2);
    EXPECT_NEAR (shown.getY(), pointer.y + 48, 2);
    EXPECT_EQ (tips->getParentComponent(), editor->getChildComponent (0));
    EXPECT_TRUE (editor->getScreenBounds().contains (shown)) << shown.toString();
    tips->hideTip();
}
