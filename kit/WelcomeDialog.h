#pragma once

#include "BrowserLink.h"
#include "TelemetryClient.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace malvex
{
/**
    The kit's first-run panel: greets the user with the product's name and a short description
    and asks for consent to the opt-in usage pings, with a ticked check box, the consent text, a
    "Terms & Privacy" link and a "Continue" button.

    It is an overlay laid over the whole editor content (a dark translucent backdrop and a centred
    panel), not a window and not modal in JUCE's sense, yet it takes every click that reaches it,
    so the editor beneath cannot be used until "Continue" is clicked. It is shown once per welcome
    version: the telemetry client decides whether it is due, and "Continue" records the consent
    choice and marks the welcome as shown, in one write. Once a welcome is answered, every other
    welcome open in the process for the same settings file and welcome version is hidden; one
    answered anyway (a click already on its way) leaves the first answer standing. Message thread
    only.
*/
class WelcomeDialog : public juce::Component
{
public:
    /** What the dialog shows besides the product name, which comes from the telemetry client. */
    struct Config
    {
        juce::String description; ///< short text shown, wrapped, under the title
        juce::String termsUrl;    ///< opened by the "Terms & Privacy" link
    };

    /** Builds the dialog, invisible; the client and the browser its link opens in must outlive it. */
    WelcomeDialog (malvex::TelemetryClient& telemetry, Browser& browser, Config config);

    /** Detaches the look-and-feels from the controls before they go. */
    ~WelcomeDialog() override;

    /** If the welcome is due, ticks the consent box, shows the dialog and returns true;
        otherwise returns false and changes nothing.
    */
    bool showIfNeeded();

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;

    /** Space ticks the focused box or presses the focused button; nothing else is the welcome's. */
    bool keyPressed (const juce::KeyPress&) override;

    /** A dialog window to screen readers, titled "Welcome to <product>" and described by its text. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    //==============================================================================
    /** Draws "Continue": a rounded fill, a teal outline on the primary button ("isPrimary"
        property) and a light ring while it has the keyboard focus.
    */
    class DialogButtonLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&,
                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    };

    /** Draws the consent check box: a rounded box with a tick and the button's text beside it. */
    class ToggleLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    };

    /** A text link that is never underlined and brightens on hover. */
    class LinkButton : public BrowserLink
    {
    public:
        using BrowserLink::BrowserLink;

        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    };

    //==============================================================================
    /** Called after "Continue" (the dialog already hidden) with whether this answer put consent
        on record: false when the user declined, when an earlier answer to the welcome stands, or
        when nothing could be recorded.
    */
    std::function<void (bool consented)> onContinue;

private:
    juce::Rectangle<int> getPanelBounds() const;
    void continueClicked();

    /** True when the other dialog asks the same question: same settings file, same welcome version. */
    bool asksTheSameAs (const WelcomeDialog& other) const;

    malvex::TelemetryClient& telemetry;
    juce::String productName;
    juce::String description;
    DialogButtonLookAndFeel buttonLookAndFeel;
    ToggleLookAndFeel toggleLookAndFeel;
    juce::ToggleButton consentToggle;
    LinkButton termsLink;
    juce::TextButton continueButton;
    juce::Rectangle<int> descriptionBounds;
    juce::Rectangle<int> privacyHeadingBounds;
    juce::Rectangle<int> consentTextBounds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WelcomeDialog)
};
} // namespace malvex
