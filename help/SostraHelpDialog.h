#pragma once

#include "BrowserLink.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    Sostra's "Help & Privacy" panel: an overlay over the whole editor content with a dark
    backdrop and a centred panel. Its scrolling body shows a known newer release (when there is
    one), the usage-data switch with the consent text and the terms link, and the third-party
    notices.

    The dialog holds no update or telemetry logic: its owner feeds it the update result and the
    recorded consent, and hears about the user's actions through the two callbacks. Message
    thread only.
*/
class SostraHelpDialog final : public juce::Component,
                               private juce::FocusChangeListener
{
public:
    /** Builds every control; like any new component the dialog starts invisible. Its links open
        in `browser`, which must outlive it.
    */
    explicit SostraHelpDialog (malvex::Browser& browser);
    ~SostraHelpDialog() override;

    //==============================================================================
    /** Called when "Close" is clicked; the owner hides the dialog. */
    std::function<void()> onClose;

    /** Called with the usage-data box's new state when the user clicks it. */
    std::function<void (bool)> onUsageDataChanged;

    //==============================================================================
    /** Shows the update section for a newer release, or hides it when the version is empty.
        The download link appears only when there is both a version and an address.
    */
    void setUpdateInfo (const juce::String& latestVersion, const juce::String& downloadUrl);

    /** Sets the usage-data box without calling onUsageDataChanged. */
    void setUsageDataEnabled (bool enabled);

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The ring of the scrolling body, which takes the focus (for the arrow keys) between
        "Close" and the body's own controls, and cannot draw over its content itself.
    */
    void paintOverChildren (juce::Graphics&) override;

    /** Escape closes the dialog, as "Close" does; Space presses the focused control. */
    bool keyPressed (const juce::KeyPress&) override;

    /** A dialog window to screen readers, titled by its heading and described by the text it
        draws (the update, privacy and notices sections, the version).
    */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    //==============================================================================
    /** Draws the "Close" button. */
    class DialogButtonLookAndFeel final : public juce::LookAndFeel_V4
    {
    public:
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&,
                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    };

    /** Draws the usage-data switch as a check box with a tick. */
    class ToggleLookAndFeel final : public juce::LookAndFeel_V4
    {
    public:
        void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    };

    /** A text link that is never underlined and turns cyan under the mouse. */
    class LinkButton final : public malvex::BrowserLink
    {
    public:
        using malvex::BrowserLink::BrowserLink;

        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    };

private:
    //==============================================================================
    /** The scrolling body; draws its texts into the rectangles the dialog lays out. */
    class ScrollContent final : public juce::Component
    {
    public:
        explicit ScrollContent (SostraHelpDialog& ownerToUse);
        ~ScrollContent() override;

        void paint (juce::Graphics&) override;

        SostraHelpDialog& owner;
    };

    DialogButtonLookAndFeel buttonLookAndFeel;
    ToggleLookAndFeel toggleLookAndFeel;
    ScrollContent scrollContent { *this };
    juce::Viewport viewport;
    juce::TextButton closeButton { "Close" };
    malvex::BrowserLink downloadLink; ///< JUCE's own hyperlink look
    juce::ToggleButton usageDataToggle;
    LinkButton termsLink;
    LinkButton noticesLink;
    juce::Rectangle<int> updateBounds;
    juce::Rectangle<int> privacyHeadingBounds;
    juce::Rectangle<int> consentTextBounds;
    juce::Rectangle<int> noticesHeadingBounds;
    juce::Rectangle<int> creditBounds;
    juce::String latestVersion;

    /** Gives the dialog's description the text its sections draw, as they stand. */
    void describeForScreenReaders();

    /** Scrolls the body so that a control of it that takes the keyboard focus is in view, and
        redraws the body's ring as the focus comes to it or leaves it.
    */
    void globalFocusChanged (juce::Component* focusedComponent) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SostraHelpDialog)
};
