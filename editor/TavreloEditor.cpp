#include "TavreloEditor.h"

#include "DialogAccessibility.h"
#include "EditorIcons.h"
#include "SostraBuildConfig.h"
#include "SostraIdentity.h"
#include "SostraKit.h"
#include "MalvexLook.h"
#include "SettingsStore.h"

#include <cmath>
#include <utility>

namespace
{
namespace Palette = malvex::look::colours;

constexpr double maximumStoredScale = 8.0;
constexpr int cornerSize = 18;

void styleLabel (juce::Label& label, const juce::String& text, juce::Colour colour, float height, bool bold)
{
    label.setText (text, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, colour);
    label.setFont (malvex::look::font (height, bold));
    label.setJustificationType (juce::Justification::centredLeft);
}

void styleControlButton (juce::TextButton& button)
{
    button.setColour (juce::TextButton::buttonColourId, Palette::controlFill);
    button.setColour (juce::TextButton::buttonOnColourId, Palette::accent);
    button.setColour (juce::TextButton::textColourOnId, Palette::accent);
    button.setColour (juce::TextButton::textColourOffId, Palette::accent);
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
}
} // namespace

//==============================================================================
TavreloEditor::TavreloEditor (TavreloProcessor& p)
    : juce::AudioProcessorEditor (p), processorRef (p), browser (p.getBrowser())
{
    // What a screen reader says of the window.
    setTitle (SOSTRA_PRODUCT_NAME);
    setDescription ("Holds matching notes across the loop point of a looping clip.");

    addHeader();
    addControls();
    addDialogs();

    contentWrapper.owner = this;
    addAndMakeVisible (contentWrapper);

    // Everything lives in the content wrapper so that one transform scales it all; each child
    // keeps its visibility. The tooltip window stays above the rest, being always on top.
    for (int i = getNumChildComponents(); --i >= 0;)
    {
        auto* child = getChildComponent (i);

        if (child != &contentWrapper)
            contentWrapper.addChildComponent (child);
    }

    restoreScale();

    // Tab follows the layout: the header from left to right, the notice, then the bottom row from
    // left to right (the switch sits a little lower than "Re-arm Notes", which would otherwise
    // come first).
    int focusOrder = 0;

    for (auto* control : std::initializer_list<juce::Component*> { &websiteButton, &communityButton, &contactButton, &guideButton,
                                                                   &helpButton, &updateLink, &enabledButton, &rearmButton })
        control->setExplicitFocusOrder (++focusOrder);

    processorRef.getUpdateChecker().addChangeListener (this);
    processorRef.getTelemetryClient().addChangeListener (this);
    syncHelpDialog();
    refreshUpdateNotice();

    if (welcomeDialog != nullptr && welcomeDialog->showIfNeeded())
        welcomeDialog->toFront (true);

    // Opening the window counts as using the product (with consent). Closing it again within
    // the delay asks for nothing.
    juce::Timer::callAfterDelay (250, [safeThis = juce::Component::SafePointer<TavreloEditor> (this)] {
        if (safeThis != nullptr)
            safeThis->processorRef.getTelemetryClient().sendHeartbeatNow();
    });
}

// The click handlers set here refer to dialogs that addDialogs() creates later. They look the
// pointer up at the time of the click and do nothing while it is null.
void TavreloEditor::addHeader()
{
    tooltipWindow.setLookAndFeel (&tooltipLookAndFeel);
    tooltipWindow.setOpaque (false);
    tooltipLookAndFeel.setColour (juce::TooltipWindow::backgroundColourId, Palette::controlFill);
    tooltipLookAndFeel.setColour (juce::TooltipWindow::textColourId, Palette::text);
    tooltipLookAndFeel.setColour (juce::TooltipWindow::outlineColourId, Palette::outline);

    for (auto* icon : { &websiteButton, &guideButton, &contactButton, &communityButton })
        tooltipWindow.addIcon (icon);

    styleLabel (brandLabel, SOSTRA_COMPANY_NAME, Palette::accent.withAlpha ((juce::uint8) 0xd1), 22.0f, true);
    styleLabel (titleLabel, SOSTRA_PRODUCT_NAME, Palette::text, 28.0f, true);
    styleLabel (descriptionLabel,
                "Hold notes across the loop point.\n"
                "Draw notes to the end of a looping clip.\n"
                "Sostra keeps matching notes alive as the loop restarts.",
                Palette::mutedText, 13.0f, false);
    addAndMakeVisible (brandLabel);
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (descriptionLabel);

    updateLink.setButtonText ("Update available - download Sostra");
    updateLink.setColour (juce::HyperlinkButton::textColourId, Palette::updateText);
    updateLink.setFont (malvex::look::font (13.0f, true), false, juce::Justification::centredLeft);
    updateLink.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    addAndMakeVisible (updateLink);

    const juce::String website { SOSTRA_WEBSITE_URL };
    websiteButton.configure (EditorIcons::globe, "Open Malvex website", browser, website);
    // The path is appended as it stands, so the website address must not end in a slash, or the
    // guide's address would contain two in a row.
    guideButton.configure (EditorIcons::book, "Open Sostra user guide", browser, website + "/sostra/guide/");
    contactButton.configure (EditorIcons::envelope, "Contact MALVEX support", browser, {});
    // Assigned after configure(), so this handler is the one that remains, whatever configure()
    // may have set. The button opens the contact form and has no address of its own.
    contactButton.onClick = [this] {
        if (supportDialog != nullptr)
        {
            // These are the designed dimensions, not the window's: the dialog is a child of the
            // wrapper, whose transform scales it along with the rest.
            supportDialog->setBounds (0, 0, contentWidth, contentHeight);
            supportDialog->open (juce::String(), &contactButton);
        }
    };
    communityButton.configure (EditorIcons::chat, "Join Malvex on Discord", browser, SOSTRA_COMMUNITY_URL);

    for (auto* icon : { &websiteButton, &guideButton, &contactButton, &communityButton })
        addAndMakeVisible (icon);

    helpButton.setLookAndFeel (&helpButtonLookAndFeel);
    helpButton.setColour (juce::TextButton::buttonColourId, Palette::controlFill.withAlpha ((juce::uint8) 0xa3));
    helpButton.setColour (juce::TextButton::textColourOffId, Palette::text);
    helpButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    helpButton.setTooltip ("Open Sostra help and privacy settings");
    helpButton.setTitle ("Help and privacy");
    helpButton.onClick = [this] {
        if (helpDialog != nullptr)
        {
            // Consent given in this process arrives as it changes; another process (a second
            // host) may have changed it since.
            syncHelpDialog();
            helpDialog->setBounds (0, 0, contentWidth, contentHeight);
            helpDialog->setVisible (true);
            helpDialog->toFront (true);
        }
    };
    addAndMakeVisible (helpButton);
}

void TavreloEditor::addControls()
{
    enabledButton.setLookAndFeel (&enabledButtonLookAndFeel);
    enabledButton.setClickingTogglesState (true);
    enabledButton.setDescription ("When on, Sostra holds each note-off for 30 ms so that a note restarted by the loop "
                                  "sounds on; when off, MIDI passes through unchanged.");
    styleControlButton (enabledButton);
    addAndMakeVisible (enabledButton);

    styleLabel (hintTitleLabel, "Preset change missed a note?", Palette::text, 12.0f, true);
    styleLabel (hintLabel, "Use Re-arm Notes on the next loop.", Palette::mutedText, 11.0f, false);
    addAndMakeVisible (hintTitleLabel);
    addAndMakeVisible (hintLabel);

    rearmButton.setLookAndFeel (&enabledButtonLookAndFeel);
    styleControlButton (rearmButton);
    rearmButton.setTooltip ("Release Sostra's held notes so the next loop starts them again.");
    rearmButton.onClick = [this] { processorRef.requestRearm(); };
    addAndMakeVisible (rearmButton);
}

void TavreloEditor::addDialogs()
{
    helpDialog = std::make_unique<SostraHelpDialog> (browser);
    helpDialog->onClose = [this] {
        const auto hadFocus = helpDialog->hasKeyboardFocus (true);
        helpDialog->setVisible (false);

        // Back where the user was: the keyboard goes on from the control that opened it.
        if (hadFocus)
            helpButton.grabKeyboardFocus();
    };
    // The switch then shows what the client put on record: it tells its listeners, this editor
    // among them, of every choice before setConsent returns.
    helpDialog->onUsageDataChanged = [this] (bool on) {
        auto& client = processorRef.getTelemetryClient();
        client.setConsent (on);

        if (on)
            client.sendHeartbeat();
    };
    addChildComponent (*helpDialog);

    supportDialog = std::make_unique<malvex::SupportDialog> (SostraKit::makeSupportDialogConfig (processorRef.wrapperType),
                                                             processorRef.getAnnouncer());
    supportDialog->projectSnapshotProvider = [this] { return makeProjectSnapshot(); };
    addChildComponent (*supportDialog);

    welcomeDialog = std::make_unique<malvex::WelcomeDialog> (processorRef.getTelemetryClient(), browser,
                                                             SostraKit::makeWelcomeDialogConfig());
    welcomeDialog->onContinue = [this] (bool consented) {
        if (consented)
            processorRef.getTelemetryClient().sendHeartbeat();
    };

    enabledAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        processorRef.getValueTreeState(), TavreloProcessor::enabledParameterId, enabledButton);

    addChildComponent (*welcomeDialog);
}

void TavreloEditor::restoreScale()
{
    // The remembered scale must be read before the resize limits are applied: applying them
    // resizes the empty editor to the minimum, which stores that scale.
    setResizable (true, false);
    getConstrainer()->setFixedAspectRatio ((double) contentWidth / (double) contentHeight);
    const auto read = SostraKit::openSettings().readSection ("ui");
    const auto member = read.value["scale"];
    const auto isNumber = member.isDouble() || member.isInt() || member.isInt64();
    const auto stored = isNumber ? (double) member : 1.0;

    // A damaged or hand-edited file can hold anything: a number beyond float's range or no
    // number at all cannot even be converted, and a huge one would ask the host for a window
    // larger than any screen.
    const auto scale = std::isfinite (stored) && stored >= (double) minimumScale && stored <= maximumStoredScale
                           ? (float) stored
                           : 1.0f;

    // Whatever the file could not tell is never written over with the default: only a resize
    // stores then.
    const auto holdsScale = read.status == malvex::SettingsStore::ReadStatus::unavailable
                            || (isNumber && juce::exactlyEqual ((double) scale, stored));
    storedScale = holdsScale ? scale : 0.0f;

    const auto sizeAt = [] (int length, float scaleToUse) { return juce::roundToInt ((float) length * scaleToUse); };
    setResizeLimits (sizeAt (contentWidth, minimumScale), sizeAt (contentHeight, minimumScale),
                     sizeAt (contentWidth, maximumScale), sizeAt (contentHeight, maximumScale));
    scaleCorner = std::make_unique<ScaleResetCorner> (this, getConstrainer());
    scaleCorner->owner = this;
    scaleCorner->setTitle ("Window size");
    scaleCorner->setDescription ("Drag to scale the window, double-click for the designed size. From the keyboard: "
                                 "Ctrl+plus and Ctrl+minus, Ctrl+0 for the designed size.");
    addAndMakeVisible (*scaleCorner);
    setSize ((int) ((float) contentWidth * scale), (int) ((float) contentHeight * scale));
}

TavreloEditor::~TavreloEditor()
{
    // Closed before the size settled, or in the middle of a drag (the corner never hears the
    // mouse go up).
    storeScale();

    helpButton.setLookAndFeel (nullptr);
    rearmButton.setLookAndFeel (nullptr);
    processorRef.getTelemetryClient().removeChangeListener (this);
    processorRef.getUpdateChecker().removeChangeListener (this);
}

//==============================================================================
void TavreloEditor::paint (juce::Graphics& g)
{
    g.fillAll (Palette::windowFill);
}

void TavreloEditor::resized()
{
    const auto scale = (float) getWidth() / (float) contentWidth;
    contentWrapper.setTransform (juce::AffineTransform::scale (scale));
    contentWrapper.setBounds (0, 0, contentWidth, contentHeight);

    if (scaleCorner != nullptr)
    {
        scaleCorner->setBounds (getWidth() - cornerSize, getHeight() - cornerSize, cornerSize, cornerSize);
        scaleCorner->toFront (false);
    }

    if (cornerDragActive)
        scaleChangedInDrag = true;
    else if (juce::exactlyEqual (scale, storedScale))
        stopTimer();
    else
        startTimer (scaleSettleMs);

    if (welcomeDialog != nullptr && welcomeDialog->isVisible())
        bringDialogToFront (*welcomeDialog);
}

float TavreloEditor::nextScaleStep (float scale, int direction) noexcept
{
    constexpr float step = 0.25f;
    // A scale between two steps (left by a drag) goes to the nearer one in that direction.
    const auto steps = scale / step;
    const auto next = direction > 0 ? std::floor (steps + 0.01f) + 1.0f : std::ceil (steps - 0.01f) - 1.0f;
    return juce::jlimit (minimumScale, maximumScale, next * step);
}

// Returns true only for keys it has used, so that the others can go on to JUCE and the host. Tab
// is handled first, then Space on a focused button, then the scaling shortcuts.
bool TavreloEditor::keyPressed (const juce::KeyPress& key)
{
    // A window the host has just given the keyboard has nothing focused inside it, and JUCE moves
    // the focus with Tab only from a focused control: Tab enters at the first control, Shift+Tab
    // at the last.
    if (key.getKeyCode() == juce::KeyPress::tabKey && ! key.getModifiers().isCommandDown())
    {
        // With the focus already inside the window, JUCE's own Tab handling does the work, so the
        // key is passed on.
        if (juce::Component::getCurrentlyFocusedComponent() != nullptr && isParentOf (juce::Component::getCurrentlyFocusedComponent()))
            return false;

        // The list comes in Tab order, including the explicit order set in the constructor. If the
        // control chosen lies behind an open dialog, focusOfChildComponentChanged() moves the
        // focus on to that dialog.
        const auto controls = createKeyboardFocusTraverser()->getAllComponents (this);

        if (controls.empty())
            return false;

        (key.getModifiers().isShiftDown() ? controls.back() : controls.front())->grabKeyboardFocus();
        return true;
    }

    if (malvex::pressFocusedButtonOnSpace (*this, key))
        return true;

    if (! key.getModifiers().isCommandDown())
        return false;

    const auto code = key.getKeyCode();
    const auto character = key.getTextCharacter();
    const auto scale = (float) getWidth() / (float) contentWidth;
    float wanted = 0.0f;

    // "=" counts as plus because many keyboards have "+" on that key with Shift. Key code and
    // typed character are both tested, since which of them holds the sign depends on the keyboard
    // layout.
    if (code == '+' || code == '=' || character == '+' || character == '=' || code == juce::KeyPress::numberPadAdd)
        wanted = nextScaleStep (scale, 1);
    else if (code == '-' || character == '-' || code == juce::KeyPress::numberPadSubtract)
        wanted = nextScaleStep (scale, -1);
    else if (code == '0' || character == '0' || code == juce::KeyPress::numberPad0)
        wanted = 1.0f;
    else
        return false;

    // The size a drag to that scale would give; resized() remembers it.
    setSize ((int) ((float) contentWidth * wanted), (int) ((float) contentHeight * wanted));
    return true;
}

void TavreloEditor::storeScale()
{
    stopTimer();
    const auto scale = (float) getWidth() / (float) contentWidth;

    // A failed write is tried again at the next resize or when the window closes; until one
    // succeeds, the next window opens with whatever the file holds.
    if (! juce::exactlyEqual (scale, storedScale)
        && SostraKit::openSettings().setValue ("ui", "scale", (double) scale))
        storedScale = scale;
}

void TavreloEditor::timerCallback()
{
    storeScale();
}

void TavreloEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &processorRef.getUpdateChecker())
    {
        const auto wasShown = updateLink.isVisible();
        refreshUpdateNotice();

        // A notice that turns up while the window is open is said, not only shown.
        if (updateLink.isVisible() && ! wasShown)
            processorRef.getAnnouncer().announce (updateLink.getButtonText());
    }
    else if (source == &processorRef.getTelemetryClient())
    {
        syncHelpDialog();
    }
}

//==============================================================================
void TavreloEditor::refreshUpdateNotice()
{
    auto& checker = processorRef.getUpdateChecker();
    const auto available = checker.isUpdateAvailable();
    const auto wasVisible = updateLink.isVisible();
    updateLink.setVisible (available);

    // The middle block is 122 high with the link and 98 without, so a change of visibility moves
    // the title and description too. addHeader() leaves the link visible, so the first refresh
    // without an update hides it and lays the content out again.
    if (available != wasVisible)
        layoutContent();

    updateLink.setURL (available ? juce::URL (checker.getDownloadUrl()) : juce::URL());

    if (helpDialog != nullptr)
    {
        if (available)
            helpDialog->setUpdateInfo (checker.getLatestVersion(), checker.getDownloadUrl());
        else
            helpDialog->setUpdateInfo (juce::String(), juce::String());
    }
}

void TavreloEditor::syncHelpDialog()
{
    if (helpDialog != nullptr)
    {
        // The help dialog's onUsageDataChanged handler calls this method, so setUsageDataEnabled()
        // must not trigger that callback, or the two would call each other endlessly.
        helpDialog->setUsageDataEnabled (processorRef.getTelemetryClient().hasConsent());
        helpDialog->repaint();
    }
}

//==============================================================================
void TavreloEditor::layoutContent()
{
    using juce::jmax, juce::jmin;

    const auto W = contentWrapper.getWidth();
    const auto H = contentWrapper.getHeight();

    // The margins keep everything inside the panel's border, the same on either side.
    constexpr int x0 = 34, y0 = 28;
    const auto cw = jmax (0, W - 2 * x0);
    const auto ch = jmax (0, H - 2 * y0);

    // Header: the brand on the left, the icons and "?" filled in from the right.
    constexpr int iconSize = 26;
    const auto hh = jmin (iconSize, ch);
    const auto brandWidth = jmin (104, cw);
    brandLabel.setBounds (x0, y0, brandWidth, hh);

    juce::Rectangle<int> row (x0 + brandWidth, y0, cw - brandWidth, hh);
    helpButton.setBounds (row.removeFromRight (iconSize));
    row.removeFromRight (12);

    for (auto* icon : { &guideButton, &contactButton, &communityButton, &websiteButton })
    {
        icon->setBounds (row.removeFromRight (iconSize));
        row.removeFromRight (10);
    }

    // Bottom strip: the switch, the hint and "Re-arm Notes".
    const auto d = jmin (76, ch);
    const auto ys = y0 + ch - d;
    const auto top = jmin (14, d);
    const auto yi = ys + top;
    const auto hi = d - top - jmin (10, d - top);

    const auto c1 = jmin (100, cw);
    enabledButton.setBounds (x0 + (c1 - 96) / 2, yi + (hi - 38) / 2, 96, 38);

    const auto g = jmin (18, cw - c1);
    const auto x2 = x0 + c1 + g;
    const auto r = cw - c1 - g;
    const auto c3 = jmin (100, r);
    rearmButton.setBounds (x2 + r - c3 + (c3 - 100) / 2, yi + (hi - 42) / 2, 100, 42);

    constexpr int hintLineHeight = 18;
    const auto textWidth = r - c3 - jmin (10, r - c3);
    const auto yt = yi + (hi - 2 * hintLineHeight) / 2;
    hintTitleLabel.setBounds (x2, yt, textWidth, hintLineHeight);
    hintLabel.setBounds (x2, yt + hintLineHeight, textWidth, hintLineHeight);

    // A rule along the strip's top edge, and one in the middle of the gap after the switch,
    // starting a little below the strip's padding and running to the foot of its controls.
    stripRule = juce::Rectangle<int> (x0, ys, cw, 1);
    const auto columnRuleTop = yi + 2;
    columnRule = juce::Rectangle<int> (x0 + c1 + g / 2, columnRuleTop, 1, jmax (0, yi + hi - columnRuleTop));

    // Middle block, centred between the header and the strip.
    const auto t0 = y0 + hh + jmin (8, ch - hh);
    const auto lower = ys - 10;
    constexpr int titleHeight = 36, descriptionHeight = 58, noticeHeight = 20, lineGap = 4;
    const auto textHeight = titleHeight + lineGap + descriptionHeight;
    const auto blockHeight = updateLink.isVisible() ? textHeight + lineGap + noticeHeight : textHeight;
    auto t = jmin (t0, lower);
    t = t + (lower - t - blockHeight) / 2;

    titleLabel.setBounds (x0, t, cw, titleHeight);
    descriptionLabel.setBounds (x0, t + titleHeight + lineGap, cw, descriptionHeight);
    updateLink.setBounds (updateLink.isVisible() ? juce::Rectangle<int> (x0, t + textHeight + lineGap, cw, noticeHeight) : juce::Rectangle<int>());

    // The dialogs cover the whole content; a visible welcome or contact form stays in front.
    for (auto* dialog : std::initializer_list<juce::Component*> { helpDialog.get(), supportDialog.get(), welcomeDialog.get() })
        if (dialog != nullptr)
            dialog->setBounds (0, 0, W, H);

    if (welcomeDialog != nullptr && welcomeDialog->isVisible())
        bringDialogToFront (*welcomeDialog);

    if (supportDialog != nullptr && supportDialog->isVisible())
        bringDialogToFront (*supportDialog);
}

// JUCE calls this whenever the window or one of its parents is moved to another parent, and a peer
// exists only once the editor is part of a real window. The services are thus not started by
// merely creating the editor, and startServices() has to cope with repeated calls.
void TavreloEditor::parentHierarchyChanged()
{
    juce::AudioProcessorEditor::parentHierarchyChanged();

    if (getPeer() != nullptr)
        processorRef.startServices();
}

// Keeps the keyboard inside an open dialog: if the focus lands on a control behind it, the dialog
// takes it back. That triggers this callback again, which then finds the focus where it belongs
// and stops.
void TavreloEditor::focusOfChildComponentChanged (FocusChangeType)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    // Focus outside the content, such as in another window, is left alone.
    if (focused == nullptr || ! contentWrapper.isParentOf (focused))
        return;

    // The dialog in front is the last visible one among the content's children.
    for (int i = contentWrapper.getNumChildComponents(); --i >= 0;)
    {
        auto* child = contentWrapper.getChildComponent (i);
        const auto isDialog = child == helpDialog.get() || child == supportDialog.get() || child == welcomeDialog.get();

        if (isDialog && child != nullptr && child->isVisible())
        {
            if (focused != child && ! child->isParentOf (focused))
                child->grabKeyboardFocus();

            return;
        }
    }
}

void TavreloEditor::bringDialogToFront (juce::Component& dialog)
{
    // A dialog that already holds the focus keeps it where the user left it: taking it for the
    // dialog itself would pull the caret out of the field being typed in.
    dialog.toFront (! dialog.hasKeyboardFocus (true));
}

void TavreloEditor::ContentWrapper::resized()
{
    if (owner != nullptr)
        owner->layoutContent();
}

void TavreloEditor::ContentWrapper::paint (juce::Graphics& g)
{
    if (owner == nullptr)
        return;

    const auto W = getWidth();
    const auto H = getHeight();

    g.fillAll (Palette::windowFill);

    const juce::Rectangle<float> panel (12.0f, 12.0f, (float) juce::jmax (0, W - 24), (float) juce::jmax (0, H - 24));
    g.setColour (Palette::panelFill);
    g.fillRoundedRectangle (panel, 6.0f);
    g.setColour (Palette::accent.withAlpha ((juce::uint8) 0x6b));
    g.drawRoundedRectangle (panel, 6.0f, 1.0f);

    g.setColour (Palette::divider.withAlpha ((juce::uint8) 0xb8));

    for (const auto& rule : { owner->stripRule, owner->columnRule })
        if (! rule.isEmpty())
            g.fillRect (rule);
}

//==============================================================================
TavreloEditor::ScaleResetCorner::ScaleResetCorner (juce::Component* componentToResize,
                                                   juce::ComponentBoundsConstrainer* constrainer)
    : juce::ResizableCornerComponent (componentToResize, constrainer)
{
}

TavreloEditor::ScaleResetCorner::~ScaleResetCorner() = default;

void TavreloEditor::ScaleResetCorner::mouseDown (const juce::MouseEvent& e)
{
    // Set before the base class handles the click, so that any resize from here on counts as part
    // of the drag.
    if (owner != nullptr)
        owner->cornerDragActive = true;

    juce::ResizableCornerComponent::mouseDown (e);
}

void TavreloEditor::ScaleResetCorner::mouseUp (const juce::MouseEvent& e)
{
    // The base class goes first, while the drag flag is still set, so a last resize it might make
    // is still covered by the single write below.
    juce::ResizableCornerComponent::mouseUp (e);

    if (owner == nullptr)
        return;

    owner->cornerDragActive = false;

    // Reads and clears the flag in one step. A click on the corner that changed no size writes
    // nothing.
    if (std::exchange (owner->scaleChangedInDrag, false))
        owner->storeScale();
}

void TavreloEditor::ScaleResetCorner::mouseDoubleClick (const juce::MouseEvent&)
{
    // JUCE reports a double-click after the second mouse-up, so the drag flag is already cleared
    // and resized() stores the designed scale directly.
    if (owner != nullptr)
        owner->setBounds (owner->getX(), owner->getY(), contentWidth, contentHeight);
}

//==============================================================================
juce::String TavreloEditor::makeProjectSnapshot()
{
    // Packs the processor's saved state into a one-line JSON text for the support form, or returns
    // an empty string if there is no state to send.
    juce::MemoryBlock state;
    processorRef.getStateInformation (state);

    if (state.isEmpty())
        return {};

    auto snapshot = std::make_unique<juce::DynamicObject>();
    snapshot->setProperty ("format", "malvex-plugin-project");
    snapshot->setProperty ("version", 1);
    snapshot->setProperty ("plugin", SOSTRA_PRODUCT_NAME);
    snapshot->setProperty ("name", "Sostra Support Snapshot");
    snapshot->setProperty ("description", "Optional in-app support snapshot");
    snapshot->setProperty ("savedAt", juce::Time::getCurrentTime().toISO8601 (true));
    // JUCE's MemoryBlock encoding is not standard Base64: it puts the byte count and a dot in
    // front and uses its own alphabet. It has to be read back with
    // MemoryBlock::fromBase64Encoding().
    snapshot->setProperty ("stateBase64", state.toBase64Encoding());
    // The var takes over the released object through its reference count, so it is freed when the
    // temporary goes away.
    return juce::JSON::toString (juce::var (snapshot.release()), true, 15);
}
