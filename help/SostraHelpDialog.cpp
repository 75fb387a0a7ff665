#include "SostraHelpDialog.h"

#include "SostraBuildConfig.h"
#include "DialogAccessibility.h"
#include "FocusRing.h"
#include "MalvexLook.h"
#include "TelemetryClient.h"

namespace
{
namespace Palette
{
    using namespace malvex::look::colours;

    const juce::Colour updateHeadline { 0xffffe6fa };
    const juce::Colour noticesHeading { 0xfff5a97f };
    const juce::Colour tick { 0xfff4f7ff };
} // namespace Palette

/** The panel's fixed height; the panel is centred vertically in the dialog. */
constexpr int panelHeight = 282;
constexpr int headerHeight = 55;
constexpr int footerTop = 244;
constexpr int downloadLinkWidth = 128;
constexpr int bodyBottom = 400;

/** The vertical position of the panel: centred, truncating like the rest of the layout. */
int panelTopFor (int height)
{
    return (height - panelHeight) / 2;
}

/** The width between the panel's inner margins, where the header and footer texts sit. */
int innerWidthFor (int width)
{
    return juce::jmax (0, width - 130);
}

/** "Close": a quiet grey outline that firms up under the mouse, and the product's keyboard-only
    focus ring, as on the editor's own buttons.
*/
const malvex::look::DialogButtonLook closeButtonLook {
    { Palette::hoverFill, 0.7f, 0.9f, 0.5f },
    { Palette::outline.withAlpha (0.38f), Palette::outline.withAlpha (0.62f), std::nullopt },
    { malvex::look::DialogButtonLook::Ring::Shown::whileKeyboardInUse, Palette::accent.withAlpha (0.82f), 1.5f, 5.0f },
    { 13.0f, 10, 1.0f },
};

void setUpLink (juce::HyperlinkButton& link)
{
    link.setColour (juce::HyperlinkButton::textColourId, Palette::accent);
    link.setFont (malvex::look::font (14.0f, true), false, juce::Justification::centredLeft);
    link.setMouseCursor (juce::MouseCursor::PointingHandCursor);
}
} // namespace

//==============================================================================
void SostraHelpDialog::DialogButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                                      const juce::Colour& backgroundColour,
                                                                      bool shouldDrawButtonAsHighlighted,
                                                                      bool shouldDrawButtonAsDown)
{
    malvex::look::drawDialogButtonBackground (g, button, backgroundColour, shouldDrawButtonAsHighlighted,
                                              shouldDrawButtonAsDown, closeButtonLook);
}

void SostraHelpDialog::DialogButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    malvex::look::drawDialogButtonText (g, button, closeButtonLook);
}

//==============================================================================
void SostraHelpDialog::ToggleLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                                            bool shouldDrawButtonAsHighlighted,
                                                            bool shouldDrawButtonAsDown)
{
    const auto h = button.getHeight();
    const auto box = juce::Rectangle<float> (0.5f, (float) (h - 16) * 0.5f, 16.0f, 16.0f);
    const auto ticked = button.getToggleState();

    if (ticked)
        g.setColour (Palette::accent.withAlpha (shouldDrawButtonAsDown ? 0.42f : 0.32f));
    else
        g.setColour (Palette::controlFill.withAlpha (0.72f));

    g.fillRoundedRectangle (box, 4.0f);

    g.setColour (shouldDrawButtonAsHighlighted ? Palette::accent.withAlpha (0.74f)
                                               : Palette::outline.withAlpha (0.58f));
    g.drawRoundedRectangle (box, 4.0f, 1.0f);

    if (ticked)
    {
        const auto y = box.getY();

        juce::Path tick;
        tick.startNewSubPath (4.3f, y + 8.0f);
        tick.lineTo (7.3f, y + 11.8f);
        tick.lineTo (12.9f, y + 4.2f);

        g.setColour (Palette::tick);
        g.strokePath (tick, juce::PathStrokeType (1.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // The box ignores the button's colours on purpose: the dialog has one fixed look.
    g.setColour (Palette::text.withAlpha (button.isEnabled() ? 0.96f : 0.48f));
    g.setFont (malvex::look::font (14.0f, true));
    g.drawFittedText (button.getButtonText(),
                      juce::Rectangle<int> (24, 0, juce::jmax (0, button.getWidth() - 26), h),
                      juce::Justification::centredLeft, 1);

    if (malvex::FocusRing::isShownOn (button))
        malvex::look::drawFocusRing (g, malvex::look::pixelCentredBounds (button), 4.0f);
}

//==============================================================================
void SostraHelpDialog::LinkButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                                                bool shouldDrawButtonAsDown)
{
    auto colour = findColour (juce::HyperlinkButton::textColourId);

    if (shouldDrawButtonAsHighlighted)
        colour = Palette::linkHover.withAlpha (shouldDrawButtonAsDown ? 0.95f : 0.88f);

    if (! isEnabled())
        colour = colour.withMultipliedAlpha (0.4f);

    g.setColour (colour);
    g.setFont (malvex::look::font (14.0f, true));
    g.drawText (getButtonText(),
                juce::Rectangle<float> (1.0f, 0.0f, (float) juce::jmax (0, getWidth() - 2), (float) getHeight()),
                juce::Justification::centredLeft, true);
}

//==============================================================================
SostraHelpDialog::ScrollContent::ScrollContent (SostraHelpDialog& ownerToUse)
    : owner (ownerToUse)
{
}

SostraHelpDialog::ScrollContent::~ScrollContent() = default;

void SostraHelpDialog::ScrollContent::paint (juce::Graphics& g)
{
    // No background: the panel colour shows through.
    if (owner.latestVersion.isNotEmpty())
    {
        auto area = owner.updateBounds;

        if (owner.downloadLink.isVisible())
            area.removeFromRight (juce::jmin (downloadLinkWidth, area.getWidth()));

        g.setColour (Palette::updateHeadline);
        g.setFont (malvex::look::font (14.0f, true));
        g.drawFittedText ("Update available: v" + owner.latestVersion, area.removeFromTop (20),
                          juce::Justification::centredLeft, 1);

        g.setColour (Palette::text.withAlpha (0.86f));
        g.setFont (malvex::look::font (12.5f, false));
        g.drawFittedText ("A new Sostra release is available.", area, juce::Justification::centredLeft, 1);
    }

    g.setColour (Palette::accent);
    g.setFont (malvex::look::font (18.0f, true));
    g.drawFittedText ("Privacy", owner.privacyHeadingBounds, juce::Justification::centredLeft, 1);

    const auto bodyText = Palette::text.withAlpha (0.86f);

    malvex::look::drawWrappedText (g, malvex::TelemetryClient::getConsentText(), owner.consentTextBounds,
                                   malvex::look::font (14.0f, false), bodyText);

    const auto heading = owner.noticesHeadingBounds.toFloat();
    g.setColour (Palette::outline.withAlpha (0.38f));
    g.drawLine (heading.getX(), heading.getY() - 8.0f, heading.getRight(), heading.getY() - 8.0f, 1.0f);

    g.setColour (Palette::noticesHeading);
    g.setFont (malvex::look::font (18.0f, true));
    g.drawFittedText ("Third-party Notices", owner.noticesHeadingBounds, juce::Justification::centredLeft, 1);

    malvex::look::drawWrappedText (g, "Sostra is built with JUCE.", owner.creditBounds, malvex::look::font (14.0f, false), bodyText);
}

//==============================================================================
SostraHelpDialog::SostraHelpDialog (malvex::Browser& browser)
    : downloadLink (browser, {}, {}),
      termsLink (browser, "Terms & Privacy", juce::URL (SOSTRA_WEBSITE_URL "/terms")),
      noticesLink (browser, "View notices", juce::URL (SOSTRA_WEBSITE_URL "/terms/#third-party-notices"))
{
    // The overlay swallows clicks on its backdrop, and Tab cycles through its own controls only,
    // so that nothing of the editor beneath reacts to the mouse or the keyboard.
    setInterceptsMouseClicks (true, true);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    setTitle ("Help & Privacy");
    describeForScreenReaders();

    addAndMakeVisible (viewport);
    viewport.setViewedComponent (&scrollContent, false);
    viewport.setScrollBarsShown (true, false, true, false);
    viewport.setScrollBarThickness (6);

    // Always shown, so the body reads as scrollable even before the user tries.
    auto& scrollBar = viewport.getVerticalScrollBar();
    scrollBar.setAutoHide (false);
    scrollBar.setColour (juce::ScrollBar::backgroundColourId, Palette::windowFill);
    scrollBar.setColour (juce::ScrollBar::trackColourId, Palette::controlFill.withAlpha (0.34f));
    scrollBar.setColour (juce::ScrollBar::thumbColourId, Palette::mutedText.withAlpha (0.72f));

    closeButton.setTitle ("Close help and privacy");
    closeButton.setLookAndFeel (&buttonLookAndFeel);
    closeButton.setColour (juce::TextButton::buttonColourId, Palette::controlFill);
    closeButton.setColour (juce::TextButton::textColourOffId, Palette::text);
    closeButton.setColour (juce::TextButton::textColourOnId, Palette::text);
    closeButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);

    scrollContent.addAndMakeVisible (downloadLink);
    downloadLink.setButtonText ("Download update");
    downloadLink.setColour (juce::HyperlinkButton::textColourId, Palette::updateText);
    downloadLink.setFont (malvex::look::font (14.0f, true), false, juce::Justification::centredRight);
    downloadLink.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    downloadLink.setVisible (false);

    usageDataToggle.setLookAndFeel (&toggleLookAndFeel);
    usageDataToggle.setButtonText ("Help improve Sostra");
    usageDataToggle.setClickingTogglesState (true);
    usageDataToggle.setToggleState (true, juce::dontSendNotification);
    usageDataToggle.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    usageDataToggle.setTooltip (malvex::TelemetryClient::getConsentText());
    usageDataToggle.onClick = [this] {
        if (onUsageDataChanged)
            onUsageDataChanged (usageDataToggle.getToggleState());
    };
    scrollContent.addAndMakeVisible (usageDataToggle);

    setUpLink (termsLink);
    scrollContent.addAndMakeVisible (termsLink);

    setUpLink (noticesLink);
    scrollContent.addAndMakeVisible (noticesLink);

    juce::Desktop::getInstance().addFocusChangeListener (this);
}

SostraHelpDialog::~SostraHelpDialog()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    closeButton.setLookAndFeel (nullptr);
    usageDataToggle.setLookAndFeel (nullptr);
}

//==============================================================================
void SostraHelpDialog::describeForScreenReaders()
{
    // The sections' text is drawn, not held by any child: the dialog itself carries it.
    juce::StringArray text;

    if (latestVersion.isNotEmpty())
        text.add ("Update available: v" + latestVersion + ". A new Sostra release is available.");

    text.add ("Privacy. " + malvex::TelemetryClient::getConsentText());
    text.add ("Third-party Notices. Sostra is built with JUCE.");
    text.add (juce::String ("Version ") + SOSTRA_VERSION_TEXT + ".");
    setDescription (text.joinIntoString ("\n"));
}

void SostraHelpDialog::globalFocusChanged (juce::Component* focusedComponent)
{
    // The whole dialog, not the body's bounds, though only the ring changes: JUCE's software
    // renderer covers the last column of a region drawn on its own only 255/256 of the way
    // wherever a shape goes on past the region's right edge, as the panel does here. That column
    // would stay a shade darker than the rest of the panel, and by how the first focus change
    // after opening falls against the first frame, only in some windows.
    if (isShowing())
        repaint();

    // The links at the foot of the body start out of view: Tab would otherwise move the focus
    // to where nobody can see it.
    if (focusedComponent == nullptr || ! scrollContent.isParentOf (focusedComponent) || ! isShowing())
        return;

    // The margin keeps the focus ring inside the view too.
    const auto wanted = scrollContent.getLocalArea (focusedComponent, focusedComponent->getLocalBounds()).expanded (0, 6);
    const auto view = viewport.getViewArea();
    auto top = view.getY();

    if (wanted.getBottom() > view.getBottom())
        top = wanted.getBottom() - view.getHeight();

    if (wanted.getY() < top)
        top = wanted.getY();

    if (top != view.getY())
        viewport.setViewPosition (view.getX(), top);
}

bool SostraHelpDialog::keyPressed (const juce::KeyPress& key)
{
    if (malvex::pressFocusedButtonOnSpace (*this, key))
        return true;

    if (key != juce::KeyPress::escapeKey)
        return false;

    if (onClose)
        onClose();

    return true;
}

std::unique_ptr<juce::AccessibilityHandler> SostraHelpDialog::createAccessibilityHandler()
{
    return malvex::createDialogAccessibilityHandler (*this);
}

//==============================================================================
void SostraHelpDialog::setUpdateInfo (const juce::String& version, const juce::String& downloadUrl)
{
    latestVersion = version.trim();

    downloadLink.setVisible (latestVersion.isNotEmpty() && downloadUrl.isNotEmpty());
    downloadLink.setURL (downloadLink.isVisible() ? juce::URL (downloadUrl) : juce::URL());
    describeForScreenReaders();

    resized();
    repaint();
}

void SostraHelpDialog::setUsageDataEnabled (bool enabled)
{
    usageDataToggle.setToggleState (enabled, juce::dontSendNotification);
}

//==============================================================================
void SostraHelpDialog::resized()
{
    const auto top = panelTopFor (getHeight());
    const auto t = innerWidthFor (getWidth());

    const auto closeWidth = juce::jmin (70, t);
    closeButton.setBounds (65 + t - closeWidth, top + 14, closeWidth, 27);

    viewport.setBounds (42, top + headerHeight, juce::jmax (0, getWidth() - 84), 189);

    const auto cw = juce::jmax (1, viewport.getWidth() - 6);
    const auto tw = juce::jmax (0, cw - 50);

    // Each item takes its height off the top of what is left; once the column is used up the
    // remaining items sit at its bottom with no height.
    auto column = juce::Rectangle<int> (25, 12, tw, bodyBottom - 12);

    if (latestVersion.isNotEmpty())
    {
        updateBounds = column.removeFromTop (44);
        column.removeFromTop (12);

        downloadLink.setBounds (downloadLink.isVisible()
                                    ? juce::Rectangle<int> (25 + tw - downloadLinkWidth, 22, downloadLinkWidth, 24)
                                    : juce::Rectangle<int>());
    }
    else
    {
        updateBounds = {};
        downloadLink.setBounds ({});
    }

    privacyHeadingBounds = column.removeFromTop (24);
    column.removeFromTop (8);

    usageDataToggle.setBounds (column.removeFromTop (22));
    column.removeFromTop (6);

    const auto consentHeight = malvex::look::measureTextHeight (malvex::TelemetryClient::getConsentText(), tw, malvex::look::font (14.0f));
    consentTextBounds = column.removeFromTop (juce::jmax (68, consentHeight + 2));
    column.removeFromTop (4);

    termsLink.setBounds (column.removeFromTop (24).withWidth (juce::jmin (140, tw)));
    column.removeFromTop (16);

    noticesHeadingBounds = column.removeFromTop (24);
    column.removeFromTop (8);

    creditBounds = column.removeFromTop (20);
    column.removeFromTop (4);

    noticesLink.setBounds (column.removeFromTop (24).withWidth (juce::jmin (110, tw)));
    const auto bottomMargin = column.removeFromTop (18);

    scrollContent.setSize (cw, bottomMargin.getBottom());
    scrollContent.repaint();
}

void SostraHelpDialog::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();
    const auto top = panelTopFor (getHeight());
    const auto topF = (float) top;
    const auto t = innerWidthFor (getWidth());
    const auto pw = width - 80.0f;

    g.fillAll (Palette::backdrop);

    const auto panelArea = juce::Rectangle<float> (40.5f, topF + 0.5f, juce::jmax (0.0f, pw - 1.0f),
                                                   (float) panelHeight - 1.0f);
    g.setColour (Palette::windowFill);
    g.fillRoundedRectangle (panelArea, 6.0f);

    // The header follows the panel's rounded top corners and is square at the bottom.
    const auto r = juce::jmin (6.0f, pw / 2.0f);
    const auto left = 40.0f;
    const auto right = width - 40.0f;
    const auto headerBottom = topF + (float) headerHeight;

    juce::Path headerBand;
    headerBand.startNewSubPath (left, topF + 6.0f);
    headerBand.cubicTo (left, topF + 2.7f, left + 0.45f * r, topF, left + r, topF);
    headerBand.lineTo (right - r, topF);
    headerBand.cubicTo (right - 0.45f * r, topF, right, topF + 2.7f, right, topF + 6.0f);
    headerBand.lineTo (right, headerBottom);
    headerBand.lineTo (left, headerBottom);
    headerBand.closeSubPath();

    g.setColour (Palette::panelFill);
    g.fillPath (headerBand);

    // The title leaves room on the right for "Close" and a gap.
    g.setColour (Palette::text);
    g.setFont (malvex::look::font (24.0f, true));
    g.drawText ("Help & Privacy",
                juce::Rectangle<float> (65.0f, topF, (float) (t - juce::jmin (82, t)), (float) headerHeight),
                juce::Justification::centredLeft, true);

    const auto footerY = topF + (float) footerTop;
    g.setColour (Palette::controlFill.withAlpha (0.72f));
    g.fillRect (juce::Rectangle<float> (left, footerY, pw, (float) (panelHeight - footerTop)));

    g.setColour (Palette::outline.withAlpha (0.38f));
    g.drawLine (41.0f, footerY, width - 41.0f, footerY, 1.0f);

    const auto versionWidth = juce::jmin (80, t);
    g.setColour (Palette::mutedText.withAlpha (0.88f));
    g.setFont (malvex::look::font (12.0f, true));
    g.drawFittedText (juce::String ("v") + SOSTRA_VERSION_TEXT,
                      juce::Rectangle<int> (65 + t - versionWidth, top + footerTop, versionWidth, panelHeight - footerTop),
                      juce::Justification::centredRight, 1);

    g.setColour (Palette::outline);
    g.drawRoundedRectangle (panelArea, 6.0f, 2.0f);
}

void SostraHelpDialog::paintOverChildren (juce::Graphics& g)
{
    if (malvex::FocusRing::isShownOn (viewport))
        malvex::look::drawFocusRing (g, viewport.getBounds().toFloat().reduced (1.5f), 4.0f);
}
