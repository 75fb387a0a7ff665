#include "SupportDialog.h"

#include "DialogAccessibility.h"
#include "MalvexLook.h"
#include "PlatformWords.h"

namespace malvex
{
namespace
{
    namespace Palette = look::colours;

    /** "Cancel" and the send button alike: a disabled one fades with its text, so that a form
        that is sending or sent shows it cannot be sent again.
    */
    const look::DialogButtonLook buttonLook {
        { Palette::hoverFill, 0.72f, 0.9f, 0.45f },
        { Palette::outline.withAlpha (0.42f), Palette::outline.withAlpha (0.7f), std::nullopt },
        { look::DialogButtonLook::Ring::Shown::whileFocused, Palette::accent.withAlpha (0.82f), 1.5f, 5.0f },
        { 12.5f, 8, 0.48f },
    };

    const char* const sendText = "Send to MALVEX";
    const char* const cancelText = "Cancel";
    const char* const noteText = "Product, version, operating system, and plugin format are included. "
                                 "Project JSON is sent only when selected.";
} // namespace

//==============================================================================
void SupportDialog::DialogButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                                   const juce::Colour& backgroundColour,
                                                                   bool shouldDrawButtonAsHighlighted,
                                                                   bool shouldDrawButtonAsDown)
{
    look::drawDialogButtonBackground (g, button, backgroundColour, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown,
                                      buttonLook);
}

void SupportDialog::DialogButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button,
                                                             bool /*shouldDrawButtonAsHighlighted*/,
                                                             bool /*shouldDrawButtonAsDown*/)
{
    look::drawDialogButtonText (g, button, buttonLook);
}

//==============================================================================
void SupportDialog::ToggleLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                                         bool shouldDrawButtonAsHighlighted,
                                                         bool shouldDrawButtonAsDown)
{
    look::drawCheckBox (g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown, 12.5f);
}

//==============================================================================
void SupportDialog::RoundedInputLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height,
                                                                       juce::TextEditor& editor)
{
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (0, width - 1), (float) juce::jmax (0, height - 1), 6.0f);
}

void SupportDialog::RoundedInputLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height,
                                                                    juce::TextEditor& editor)
{
    const juce::Rectangle<float> bounds { 0.5f, 0.5f, (float) juce::jmax (0, width - 1), (float) juce::jmax (0, height - 1) };
    const auto focused = editor.hasKeyboardFocus (true);

    g.setColour (editor.findColour (focused ? juce::TextEditor::focusedOutlineColourId
                                            : juce::TextEditor::outlineColourId));
    g.drawRoundedRectangle (bounds, 6.0f, focused ? 2.0f : 1.0f);
}

//==============================================================================
SupportDialog::SupportDialog (Config configToUse, Announcer& announcerToUse)
    : config (std::move (configToUse)),
      client (SupportRequestClient::Config { config.endpointUrl, 10000 }),
      announcer (announcerToUse)
{
    cancelButton.setButtonText (cancelText);
    sendButton.setButtonText (sendText);

    setName ("Contact MALVEX support");
    // What a screen reader says of the panel: its heading and the note its footer draws.
    setTitle ("Contact support");
    setDescription (noteText);
    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (true);

    // The keyboard stays inside too: Tab cycles through the form's own controls and never
    // reaches the editor's controls that the overlay hides.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    const auto placeholderColour = Palette::mutedText.withAlpha (0.72f);

    emailEditor.setName ("Reply email");
    emailEditor.setTitle ("Reply email");
    emailEditor.setMultiLine (false, true);
    emailEditor.setInputRestrictions (254);
    emailEditor.setTextToShowWhenEmpty ("you@example.com", placeholderColour);
    emailEditor.setLookAndFeel (&inputLookAndFeel);
    styleInput (emailEditor);
    addAndMakeVisible (emailEditor);

    descriptionEditor.setName ("Problem description");
    descriptionEditor.setTitle ("What happened?");
    descriptionEditor.setDescription ("Describe what happened and what you expected.");
    descriptionEditor.setMultiLine (true, true);
    descriptionEditor.setReturnKeyStartsNewLine (true);
    descriptionEditor.setScrollbarsShown (true);
    descriptionEditor.setInputRestrictions (4000);
    descriptionEditor.setTextToShowWhenEmpty ("Describe what happened and what you expected.", placeholderColour);
    descriptionEditor.setLookAndFeel (&inputLookAndFeel);
    styleInput (descriptionEditor);
    addAndMakeVisible (descriptionEditor);

    includeProjectToggle.setLookAndFeel (&toggleLookAndFeel);
    includeProjectToggle.setButtonText (config.includeProjectLabel);
    includeProjectToggle.setClickingTogglesState (true);
    includeProjectToggle.setToggleState (false, juce::dontSendNotification);
    includeProjectToggle.setColour (juce::ToggleButton::textColourId, Palette::text);
    includeProjectToggle.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    includeProjectToggle.setTooltip ("Optional. Includes a restorable JSON snapshot of the current plugin project.");
    addAndMakeVisible (includeProjectToggle);

    cancelButton.setLookAndFeel (&buttonLookAndFeel);
    cancelButton.setColour (juce::TextButton::buttonColourId, Palette::buttonFill);
    cancelButton.setColour (juce::TextButton::textColourOffId, Palette::text);
    cancelButton.setColour (juce::TextButton::textColourOnId, Palette::text);
    cancelButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    cancelButton.onClick = [this] { closeDialog(); };
    addAndMakeVisible (cancelButton);

    sendButton.setLookAndFeel (&buttonLookAndFeel);
    sendButton.getProperties().set ("isPrimary", true);
    sendButton.setColour (juce::TextButton::buttonColourId, Palette::accent);
    sendButton.setColour (juce::TextButton::textColourOffId, Palette::windowFill);
    sendButton.setColour (juce::TextButton::textColourOnId, Palette::windowFill);
    sendButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    sendButton.onClick = [this] { sendRequest(); };
    addAndMakeVisible (sendButton);
}

SupportDialog::~SupportDialog()
{
    client.cancel();

    emailEditor.setLookAndFeel (nullptr);
    descriptionEditor.setLookAndFeel (nullptr);
    includeProjectToggle.setLookAndFeel (nullptr);
    cancelButton.setLookAndFeel (nullptr);
    sendButton.setLookAndFeel (nullptr);
}

void SupportDialog::styleInput (juce::TextEditor& editor)
{
    editor.setColour (juce::TextEditor::backgroundColourId, Palette::panelFill);
    editor.setColour (juce::TextEditor::textColourId, Palette::text);
    editor.setColour (juce::TextEditor::outlineColourId, Palette::outline.withAlpha (0.72f));
    editor.setColour (juce::TextEditor::focusedOutlineColourId, Palette::accent.withAlpha (0.84f));
    editor.setColour (juce::TextEditor::highlightColourId, Palette::accent.withAlpha (0.24f));
    editor.setColour (juce::TextEditor::highlightedTextColourId, Palette::text);
    editor.setColour (juce::TextEditor::shadowColourId, juce::Colour (0x00000000));
    editor.setFont (look::font (13.0f));
}

//==============================================================================
void SupportDialog::open (const juce::String& replyEmail, juce::Component* openedFrom)
{
    opener = openedFrom;

    // A request still in flight belongs to the form being discarded: its answer must not land
    // in the fresh one.
    client.cancel();

    emailEditor.setText (replyEmail.trim(), false);
    descriptionEditor.clear();
    includeProjectToggle.setToggleState (false, juce::dontSendNotification);

    statusMessage.clear();
    statusIsError = false;
    sent = false;

    cancelButton.setButtonText (cancelText);
    sendButton.setButtonText (sendText);

    enableForm();

    setVisible (true);
    toFront (true);
    emailEditor.grabKeyboardFocus();
    repaint();
}

void SupportDialog::closeDialog()
{
    const auto hadFocus = hasKeyboardFocus (true);
    client.cancel();
    setVisible (false);

    if (hadFocus && opener != nullptr && opener->isShowing())
        opener->grabKeyboardFocus();

    if (onClose != nullptr)
        onClose();
}

std::unique_ptr<juce::AccessibilityHandler> SupportDialog::createAccessibilityHandler()
{
    return createDialogAccessibilityHandler (*this);
}

bool SupportDialog::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        closeDialog();
        return true;
    }

    if (pressFocusedButtonOnSpace (*this, key))
        return true;

    // With the focus on the panel itself (after a click on it), Tab would go on to the panel's
    // siblings beneath; it enters the form instead.
    if (key.getKeyCode() == juce::KeyPress::tabKey && hasKeyboardFocus (false))
    {
        const auto controls = createKeyboardFocusTraverser()->getAllComponents (this);

        if (! controls.empty())
            (key.getModifiers().isShiftDown() ? controls.back() : controls.front())->grabKeyboardFocus();

        return true;
    }

    return false;
}

void SupportDialog::enableForm()
{
    for (auto* c : std::initializer_list<juce::Component*> { &emailEditor, &descriptionEditor, &includeProjectToggle, &sendButton })
        c->setEnabled (! sent);
}

void SupportDialog::showStatus (const juce::String& text, bool isError)
{
    statusMessage = text;
    statusIsError = isError;
    repaint (statusBounds);

    // The line changes while the user waits (or looks elsewhere): a screen reader says it.
    announcer.announce (text);
}

//==============================================================================
void SupportDialog::sendRequest()
{
    // A cancelled request may still be winding down; its thread must end before another starts.
    if (client.isThreadRunning())
        return;

    if (sent)
        return;

    const auto email = emailEditor.getText().trim();
    const auto description = descriptionEditor.getText().trim();

    if (! juce::URL::isProbablyAnEmailAddress (email))
    {
        showStatus ("Enter a valid reply email.", true);
        emailEditor.grabKeyboardFocus();
        return;
    }

    if (description.length() < 10)
    {
        showStatus ("Describe the issue in at least 10 characters.", true);
        descriptionEditor.grabKeyboardFocus();
        return;
    }

    juce::String project;

    if (includeProjectToggle.getToggleState())
    {
        if (projectSnapshotProvider != nullptr)
            project = projectSnapshotProvider().trim();

        if (project.isEmpty())
        {
            showStatus ("The current project could not be captured.", true);
            return;
        }
    }

    SupportRequest request;
    request.replyEmail = email;
    request.message = description;
    request.productSlug = config.productSlug;
    request.productName = config.productName;
    request.productVersion = config.productVersion;
    request.platform = PlatformWords::platform();
    request.pluginFormat = config.pluginFormat;
    request.projectJson = project;

    for (auto* c : std::initializer_list<juce::Component*> { &emailEditor, &descriptionEditor, &includeProjectToggle, &sendButton })
        c->setEnabled (false);

    showStatus ("Sending securely...", false);

    // The answer comes back through the message loop, possibly after this dialog has gone.
    juce::Component::SafePointer<SupportDialog> safeThis (this);

    const auto started = client.send (std::move (request), [safeThis] (const SupportResponse& response) {
        if (auto* dialog = safeThis.getComponent())
            dialog->handleResponse (response);
    });

    if (! started)
    {
        enableForm();
        showStatus ("A support request is already being sent.", true);
    }
}

void SupportDialog::handleResponse (const SupportResponse& response)
{
    enableForm();
    sent = response.ok;

    if (response.ok)
    {
        cancelButton.setButtonText ("Close");
        sendButton.setButtonText ("Sent");
        enableForm();

        auto text = juce::String ("Message sent.");

        if (response.requestId.isNotEmpty())
            text << " Reference: " << response.requestId;

        showStatus (text, false);
        return;
    }

    showStatus (response.message, true);
}

//==============================================================================
SupportDialog::Frame SupportDialog::getFrame() const
{
    const auto panelWidth = juce::jmax (0, juce::jmin (520, getWidth() - 16));
    const auto panelHeight = juce::jmax (0, juce::jmin (314, getHeight() - 16));
    const auto area = getLocalBounds().reduced (8);

    Frame frame;
    frame.panel = { area.getX() + (area.getWidth() - panelWidth) / 2,
                    area.getY() + (area.getHeight() - panelHeight) / 2,
                    panelWidth, panelHeight };

    auto body = frame.panel;
    frame.header = body.removeFromTop (juce::jmin (40, body.getHeight()));
    frame.footer = body.removeFromBottom (juce::jmin (42, body.getHeight()));
    return frame;
}

void SupportDialog::resized()
{
    const auto frame = getFrame();

    auto row = frame.footer.reduced (16, 6);
    sendButton.setBounds (row.removeFromRight (116));
    row.removeFromRight (8);
    cancelButton.setBounds (row.removeFromRight (76));

    auto content = frame.panel.withTrimmedTop (frame.header.getHeight())
                       .withTrimmedBottom (frame.footer.getHeight())
                       .reduced (16, 8);

    emailLabelBounds = content.removeFromTop (15);
    emailEditor.setBounds (content.removeFromTop (25));
    content.removeFromTop (5);
    descriptionLabelBounds = content.removeFromTop (15);
    descriptionEditor.setBounds (content.removeFromTop (68));
    content.removeFromTop (5);
    includeProjectToggle.setBounds (content.removeFromTop (22));
    content.removeFromTop (3);
    noteBounds = content.removeFromTop (32);
    statusBounds = content.removeFromTop (18);
}

void SupportDialog::paint (juce::Graphics& g)
{
    const auto frame = getFrame();
    const auto panel = frame.panel.toFloat().reduced (0.5f);

    g.fillAll (Palette::backdrop);

    g.setColour (Palette::windowFill);
    g.fillRoundedRectangle (panel, 6.0f);

    juce::Path headerBand;
    headerBand.addRoundedRectangle ((float) frame.header.getX(), (float) frame.header.getY(),
                                    (float) frame.header.getWidth(), (float) frame.header.getHeight(),
                                    6.0f, 6.0f, true, true, false, false);
    g.setColour (Palette::panelFill);
    g.fillPath (headerBand);

    g.setColour (Palette::text);
    g.setFont (look::font (20.0f, true));
    g.drawFittedText ("Contact support",
                      { frame.panel.getX() + 16, frame.panel.getY(),
                        juce::jmax (0, frame.panel.getWidth() - 32), frame.header.getHeight() },
                      juce::Justification::centredLeft, 1);

    const auto footerY = (float) frame.footer.getY();

    g.setColour (Palette::controlFill.withAlpha (0.78f));
    g.fillRect (frame.footer.toFloat());

    g.setColour (Palette::outline.withAlpha (0.4f));
    g.drawLine ((float) frame.panel.getX(), footerY, (float) frame.panel.getRight(), footerY, 1.0f);

    g.setColour (Palette::mutedText);
    g.setFont (look::font (12.5f, true));
    g.drawFittedText ("Reply email", emailLabelBounds, juce::Justification::centredLeft, 1);
    g.drawFittedText ("What happened?", descriptionLabelBounds, juce::Justification::centredLeft, 1);

    juce::AttributedString note;
    note.setJustification (juce::Justification::topLeft);
    note.append (noteText, look::font (11.5f), Palette::mutedText);

    juce::TextLayout noteLayout;
    noteLayout.createLayout (note, (float) juce::jmax (1, noteBounds.getWidth()));
    noteLayout.draw (g, noteBounds.toFloat());

    if (statusMessage.isNotEmpty())
    {
        g.setColour (statusIsError ? Palette::errorText : Palette::accent);
        g.setFont (look::font (11.5f, true));
        g.drawFittedText (statusMessage, statusBounds, juce::Justification::centredLeft, 1);
    }

    g.setColour (Palette::outline);
    g.drawRoundedRectangle (panel, 6.0f, 2.0f);
}
} // namespace malvex
