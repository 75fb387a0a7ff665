#include "WelcomeDialog.h"

#include "DialogAccessibility.h"

#include "MalvexLook.h"
#include "SettingsStore.h"

namespace malvex
{
namespace
{
    namespace Palette = look::colours;

    constexpr float bodyFontHeight = 13.5f;
    constexpr float bodyLineSpacing = 2.0f;
    constexpr int maxPanelWidth = 540;
    // getPanelBounds(), resized() and paint() all take these two heights, so a change here moves
    // the controls and the painted bands together.
    constexpr int headerHeight = 45;
    constexpr int footerHeight = 40;

    /** "Continue" is teal with a teal outline, and hover and press tint a button further toward
        teal. Nothing is dimmed when disabled: the welcome never disables its one button.
    */
    const look::DialogButtonLook buttonLook {
        { Palette::accent, 0.14f, 0.24f, 1.0f },
        { Palette::outline, Palette::outline, Palette::accent },
        { look::DialogButtonLook::Ring::Shown::whileFocused, Palette::text.withAlpha (0.82f), 2.0f, 4.0f },
        { 13.5f, 6, 1.0f },
    };

    /** The height the body's text takes at the width; its lines are spaced apart a little. */
    int bodyTextHeight (const juce::String& text, int width)
    {
        // Font and line spacing must be the same as in drawBodyText(), or the measured area no
        // longer fits the text drawn into it.
        return look::measureTextHeight (text, width, look::font (bodyFontHeight), bodyLineSpacing);
    }

    void drawBodyText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Colour colour)
    {
        look::drawWrappedText (g, text, area, look::font (bodyFontHeight), colour, bodyLineSpacing);
    }

    /** Every welcome dialog alive in the process, so that an answer in one reaches the others.
        Message thread only, like the dialogs.
    */
    juce::Array<WelcomeDialog*>& allWelcomes()
    {
        // The list holds plain pointers and owns nothing: the constructor adds a dialog and the
        // destructor takes it out.
        static juce::Array<WelcomeDialog*> welcomes;
        return welcomes;
    }
} // namespace

//==============================================================================
WelcomeDialog::WelcomeDialog (malvex::TelemetryClient& telemetryClient, Browser& browser, Config config)
    : telemetry (telemetryClient),
      productName (telemetryClient.getConfig().productName.trim()),
      description (config.description.trim()),
      termsLink (browser, "Terms & Privacy", juce::URL (config.termsUrl)),
      continueButton ("Continue")
{
    // The initialiser has already trimmed the name, so one made only of spaces lands here too.
    // This has to come before the dialog's name and the check box text are built from it.
    if (productName.isEmpty())
        productName = "Product";

    setName ("Welcome to " + productName);
    setTitle (getName());
    setDescription (description);

    // The dialog takes every click that reaches it, and keeps Tab among its own controls, so
    // the editor beneath stays out of reach, by mouse and by keyboard, until the user continues.
    setInterceptsMouseClicks (true, true);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    consentToggle.setLookAndFeel (&toggleLookAndFeel);
    consentToggle.setButtonText ("Help improve " + productName);
    consentToggle.setToggleState (true, juce::dontSendNotification);
    consentToggle.setColour (juce::ToggleButton::textColourId, Palette::text);
    consentToggle.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // The same text is painted below the check box, where a short window can cut it off; the
    // tooltip still carries it whole.
    consentToggle.setTooltip (TelemetryClient::getConsentText());
    addAndMakeVisible (consentToggle);

    termsLink.setColour (juce::HyperlinkButton::textColourId, Palette::accent);
    termsLink.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    addAndMakeVisible (termsLink);

    continueButton.setLookAndFeel (&buttonLookAndFeel);
    // drawButtonBackground() reads this property to choose the accent colour for the button's
    // outline.
    continueButton.getProperties().set ("isPrimary", true);
    continueButton.setColour (juce::TextButton::buttonColourId, Palette::accent);
    continueButton.setColour (juce::TextButton::textColourOffId, Palette::windowFill);
    // drawButtonText() picks one of the two text colours by toggle state, so both are set alike.
    continueButton.setColour (juce::TextButton::textColourOnId, Palette::windowFill);
    continueButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    continueButton.onClick = [this] { continueClicked(); };
    addAndMakeVisible (continueButton);

    allWelcomes().add (this);
}

WelcomeDialog::~WelcomeDialog()
{
    // Leaving the list first keeps continueClicked() in another dialog from reaching one that is
    // being destroyed.
    allWelcomes().removeFirstMatchingValue (this);

    // JUCE components refer to a look-and-feel without owning it. Detaching both here, before any
    // member is destroyed, makes the members' order of declaration irrelevant.
    consentToggle.setLookAndFeel (nullptr);
    continueButton.setLookAndFeel (nullptr);
}

// Returns true when the dialog was made visible. When no welcome is needed it returns false and
// leaves the visibility as it was.
bool WelcomeDialog::showIfNeeded()
{
    if (! telemetry.needsWelcome())
        return false;

    // Consent is offered switched on each time the welcome is shown; the user's last position
    // of the box is what gets recorded.
    consentToggle.setToggleState (true, juce::dontSendNotification);
    setVisible (true);
    return true;
}

void WelcomeDialog::continueClicked()
{
    // The welcome counts as answered only once the answer is on record; otherwise it comes
    // back next time rather than leave consent unasked.
    const auto answer = telemetry.answerWelcome (consentToggle.getToggleState());

    // Hidden even when the answer could not be recorded, so the user is not held up; in that case
    // the other open dialogs stay as they are.
    setVisible (false);

    // A host reopening a project opens every plug-in window at once, each greeting; once one
    // is answered, the others have nothing left to ask.
    if (answer.recorded || answer.answeredBefore)
        for (auto* other : allWelcomes())
            if (other != this && other->isVisible() && asksTheSameAs (*other))
                other->setVisible (false);

    // Only consent this answer gave asks for a ping: a "yes" that came second was not given.
    if (onContinue)
        onContinue (answer.recorded && answer.consented);
}

// Compares the settings files the paths resolve to, not the path texts. Two instances sharing a
// file but with welcome versions 1 and 2 still ask separately, since an answer to one does not
// cover the other.
bool WelcomeDialog::asksTheSameAs (const WelcomeDialog& other) const
{
    const auto& mine = telemetry.getConfig();
    const auto& theirs = other.telemetry.getConfig();

    return mine.welcomeVersion == theirs.welcomeVersion
           && SettingsStore (mine.settingsPath).getSettingsFile() == SettingsStore (theirs.settingsPath).getSettingsFile();
}

//==============================================================================
juce::Rectangle<int> WelcomeDialog::getPanelBounds() const
{
    const auto area = getLocalBounds();
    // Keeps at least 12 pixels free at the left and right and 4 above and below; a window smaller
    // than that gives a size of zero, not a negative one.
    const auto availableWidth = juce::jmax (0, area.getWidth() - 24);
    const auto availableHeight = juce::jmax (0, area.getHeight() - 8);

    const auto panelWidth = juce::jmin (maxPanelWidth, availableWidth);
    // The 36 is the 18 pixel margin on both sides, as in resized(). The floor of 1 keeps the text
    // measurement from being asked for a width of zero.
    const auto textWidth = juce::jmax (1, panelWidth - 36);

    // An empty or very short description still takes 18 pixels; resized() applies the same floor.
    const auto descriptionHeight = juce::jmax (18, bodyTextHeight (description, textWidth));
    const auto consentHeight = bodyTextHeight (TelemetryClient::getConsentText(), textWidth);

    // Header, footer, inner margins, the gap, the heading and the check box.
    const auto chromeHeight = headerHeight + footerHeight + 20 + 6 + 18 + 22;
    // The fixed parts add up to 45 + 40 + 20 + 6 + 18 + 22 = 151. With a description of 18 and a
    // consent text of 60 the panel is 229 high, unless the window offers less.
    const auto panelHeight = juce::jmin (availableHeight, descriptionHeight + consentHeight + chromeHeight);

    // In a window 700 wide, 676 are available and the panel takes 540, so it starts at 12 + 68 =
    // 80 and leaves 80 on the right as well.
    return { area.getX() + 12 + (availableWidth - panelWidth) / 2,
             area.getY() + 4 + (availableHeight - panelHeight) / 2,
             panelWidth,
             panelHeight };
}

void WelcomeDialog::resized()
{
    const auto panel = getPanelBounds();

    auto body = panel;
    // Header and footer come off first, so a panel that is too short loses body space before it
    // loses the Continue button.
    body.removeFromTop (juce::jmin (headerHeight, panel.getHeight()));
    const auto footer = body.removeFromBottom (juce::jmin (footerHeight, body.getHeight()));

    auto footerRow = footer.reduced (18, 6);
    // The button takes its 88 pixels before the link does, so in a narrow footer it is the link
    // that shrinks.
    continueButton.setBounds (footerRow.removeFromRight (88));
    termsLink.setBounds (footerRow.removeFromLeft (144));

    auto content = body.reduced (18, 10);
    const auto textWidth = juce::jmax (0, panel.getWidth() - 36);

    // These rows use up exactly the height getPanelBounds() added up. In a panel cut short,
    // removeFromTop() hands out only what is left, so the consent text at the end shrinks first.
    descriptionBounds = content.removeFromTop (juce::jmax (18, bodyTextHeight (description, textWidth)));
    content.removeFromTop (6);
    privacyHeadingBounds = content.removeFromTop (18);
    consentToggle.setBounds (content.removeFromTop (22));
    consentTextBounds = content.removeFromTop (bodyTextHeight (TelemetryClient::getConsentText(), textWidth));
}

void WelcomeDialog::paint (juce::Graphics& g)
{
    g.fillAll (Palette::backdrop);

    const auto panel = getPanelBounds();
    const auto panelArea = panel.toFloat().reduced (0.5f);

    g.setColour (Palette::windowFill);
    g.fillRoundedRectangle (panelArea, 6.0f);

    const auto headerBandHeight = juce::jmin (headerHeight, panel.getHeight());
    // Only the top corners are rounded, to follow the panel; the lower edge meets the body
    // straight.
    juce::Path header;
    header.addRoundedRectangle ((float) panel.getX(), (float) panel.getY(), (float) panel.getWidth(), (float) headerBandHeight,
                                6.0f, 6.0f, true, true, false, false);
    g.setColour (Palette::panelFill);
    g.fillPath (header);

    g.setColour (Palette::text);
    g.setFont (look::font (22.0f, true));
    g.drawFittedText ("Welcome to " + productName,
                      { panel.getX() + 18, panel.getY(), juce::jmax (0, panel.getWidth() - 36), headerBandHeight },
                      juce::Justification::centredLeft, 1);

    // Matches the footer in resized(): a panel 60 high gives the header 45 and the footer the
    // remaining 15.
    const auto footerBandHeight = juce::jmin (footerHeight, panel.getHeight() - headerBandHeight);
    const auto footerY = panel.getBottom() - footerBandHeight;

    g.setColour (Palette::controlFill.withAlpha (0.72f));
    g.fillRect (juce::Rectangle<float> ((float) panel.getX(), (float) footerY, (float) panel.getWidth(), (float) footerBandHeight));

    g.setColour (Palette::outline.withAlpha (0.38f));
    g.drawLine ((float) panel.getX() + 1.0f, (float) footerY, (float) panel.getRight() - 1.0f, (float) footerY, 1.0f);

    drawBodyText (g, description, descriptionBounds, Palette::text);

    g.setColour (Palette::accent);
    g.setFont (look::font (16.0f, true));
    g.drawFittedText ("Privacy", privacyHeadingBounds, juce::Justification::centredLeft, 1);

    drawBodyText (g, TelemetryClient::getConsentText(), consentTextBounds, Palette::text.withAlpha (0.9f));

    // The outline is drawn last so that it lies over the edges of the header and footer fills.
    g.setColour (Palette::outline);
    g.drawRoundedRectangle (panelArea, 6.0f, 2.0f);
}

//==============================================================================
void WelcomeDialog::DialogButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                                   const juce::Colour& backgroundColour,
                                                                   bool shouldDrawButtonAsHighlighted,
                                                                   bool shouldDrawButtonAsDown)
{
    look::drawDialogButtonBackground (g, button, backgroundColour, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown,
                                      buttonLook);
}

void WelcomeDialog::DialogButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button,
                                                             bool /*shouldDrawButtonAsHighlighted*/,
                                                             bool /*shouldDrawButtonAsDown*/)
{
    look::drawDialogButtonText (g, button, buttonLook);
}

//==============================================================================
void WelcomeDialog::ToggleLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                                         bool shouldDrawButtonAsHighlighted,
                                                         bool shouldDrawButtonAsDown)
{
    look::drawCheckBox (g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown, 13.5f);
}

bool WelcomeDialog::keyPressed (const juce::KeyPress& key)
{
    // The result tells JUCE whether the key was used; an unused key goes on to the parent
    // component.
    return pressFocusedButtonOnSpace (*this, key);
}

std::unique_ptr<juce::AccessibilityHandler> WelcomeDialog::createAccessibilityHandler()
{
    return createDialogAccessibilityHandler (*this);
}

//==============================================================================
void WelcomeDialog::LinkButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                                             bool shouldDrawButtonAsDown)
{
    // The colour set on the link applies unless the mouse is over it; being pressed only changes
    // the opacity of the hover colour.
    auto colour = findColour (juce::HyperlinkButton::textColourId);

    // Hover brightens the link instead of darkening it, and it is never underlined.
    if (shouldDrawButtonAsHighlighted)
        colour = Palette::linkHover.withAlpha (shouldDrawButtonAsDown ? 0.95f : 0.88f);

    g.setColour (colour);
    g.setFont (look::font (13.5f, true));
    // Text too long for the link's width ends in an ellipsis.
    g.drawText (getButtonText(), juce::Rectangle<int> (1, 0, juce::jmax (0, getWidth() - 2), getHeight()),
                juce::Justification::centredLeft, true);
}
} // namespace malvex
