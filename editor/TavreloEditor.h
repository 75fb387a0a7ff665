#pragma once

#include "SostraHelpDialog.h"
#include "BrowserLink.h"
#include "FocusRing.h"
#include "RendererChoice.h"
#include "SupportDialog.h"
#include "WelcomeDialog.h"
#include "TavreloProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

/**
    Sostra's window: the product's title and description, the "Enabled" switch, the
    "Re-arm Notes" button, the icon links, the update notice, the resize corner, and the help,
    contact and welcome dialogs shown as overlays over the whole content.

    Everything is laid out once in fixed content units (460 × 330) inside one content component,
    which is scaled as a whole to the window's size, so the layout never has to be redone for a
    new window size. Message thread only.
*/
class TavreloEditor final : public juce::AudioProcessorEditor,
                            public juce::ChangeListener,
                            private juce::Timer
{
public:
    /** The processor's editor; its links open in the processor's browser. */
    explicit TavreloEditor (TavreloProcessor&);
    ~TavreloEditor() override;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Scales the window from the keyboard: Ctrl+plus and Ctrl+minus (Cmd on a Mac) step the
        scale, Ctrl+0 puts back the designed size; remembered as a drag of the corner is.
    */
    bool keyPressed (const juce::KeyPress&) override;

    /** The scale one keyboard step up (direction > 0) or down from `scale`: the next quarter,
        within minimumScale to maximumScale.
    */
    static float nextScaleStep (float scale, int direction) noexcept;

    /** While a dialog is open the keyboard focus belongs inside it: focus that lands on a
        control it covers (the host giving the window the focus, a click that slipped through)
        is moved into the dialog in front.
    */
    void focusOfChildComponentChanged (FocusChangeType cause) override;

    /** On screen in a host's window for the first time: the instance is in use, so its
        services start (an editor built only to be described never gets that far).
    */
    void parentHierarchyChanged() override;

    /** A JSON snapshot of the plug-in's saved state for a support request, or an empty string
        when the processor yields no state.
    */
    juce::String makeProjectSnapshot();

    /** The size everything is designed for; the window scales it. */
    static constexpr int contentWidth = 460;
    static constexpr int contentHeight = 330;

    /** The range the window scales in, by the corner and by the keyboard alike. */
    static constexpr float minimumScale = 0.5f;
    static constexpr float maximumScale = 2.0f;

    //==============================================================================
    /** An icon button that opens a web address. */
    class LinkDrawableButton final : public juce::DrawableButton
    {
    public:
        explicit LinkDrawableButton (const juce::String& componentName);

        /** Gives the button its icon (recoloured for the dark theme, with a brighter hover
            image), its tooltip and the address it opens in `browser` (which must outlive it). An icon that does not parse leaves
            the button without images but otherwise working.
        */
        void configure (const char* svgText, const juce::String& tooltip, malvex::Browser& browser,
                        const juce::String& address);

        juce::MouseCursor getMouseCursor() override;

        /** A ring around the icon while the keyboard has brought the focus to it. */
        void paintOverChildren (juce::Graphics&) override;
    };

    /** A tooltip window that only shows the tips of the icons registered with it. */
    class IconTooltipWindow final : public juce::TooltipWindow
    {
    public:
        explicit IconTooltipWindow (juce::Component* parent);
        ~IconTooltipWindow() override;

        /** Registers an icon whose tip (and its children's) the window shows. */
        void addIcon (juce::Component* icon);

        juce::String getTipFor (juce::Component&) override;

    private:
        juce::Array<juce::Component*> iconComponents;
    };

    /** Draws the "Enabled" switch and the "Re-arm Notes" button. */
    class EnabledButtonLookAndFeel final : public juce::LookAndFeel_V4
    {
    public:
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&,
                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    };

    /** Draws the "?" help button. */
    class HelpButtonLookAndFeel final : public juce::LookAndFeel_V4
    {
    public:
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&,
                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    };

    /** Places icon tips centred under the pointer, kept inside the content. */
    class EditorTooltipLookAndFeel final : public juce::LookAndFeel_V4
    {
    public:
        juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                               juce::Rectangle<int> parentArea) override;
    };

    /** The 460 × 330 component that holds every control and is scaled to the window. */
    struct ContentWrapper final : public juce::Component
    {
        void paint (juce::Graphics&) override;
        void resized() override;

        /** Only a frame for the scale: screen readers see the controls in it as the editor's. */
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
        {
            return createIgnoredAccessibilityHandler (*this);
        }

        TavreloEditor* owner = nullptr;
    };

    /** The window's resize corner; a double click puts the window back to its designed size.
        The scale applies at every step of a drag but is stored once, when the drag ends.
    */
    struct ScaleResetCorner final : public juce::ResizableCornerComponent
    {
        ScaleResetCorner (juce::Component* componentToResize, juce::ComponentBoundsConstrainer* constrainer);
        ~ScaleResetCorner() override;

        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseDoubleClick (const juce::MouseEvent&) override;

        TavreloEditor* owner = nullptr;
    };

private:
    //==============================================================================
    /** Places every control in content units, and the rules the content draws between them. */
    void layoutContent();

    /** Shows or hides the update notice to match the processor's update checker, and passes
        the result on to the help dialog.
    */
    void refreshUpdateNotice();

    /** Sets the help dialog's usage-data switch to the consent on record: as the window opens,
        as the help opens, and whenever the telemetry client tells of a choice.
    */
    void syncHelpDialog();

    /** Brings a shown dialog in front of the controls, giving it the focus unless it has it. */
    static void bringDialogToFront (juce::Component& dialog);

    /** Writes the window's scale to the settings file, for the next window to open at, unless
        the file already holds it.
    */
    void storeScale();

    /** Stores the scale once the window's size has stayed put for a moment. */
    void timerCallback() override;

    // The constructor's steps, in the order the window's children stack: the brand, title,
    // description, update notice, icon links and help button; the switch, the hint and re-arm; the
    // dialogs (hidden) over them; then, once everything is in the scaled content, the window
    // resized to the scale the settings remember.
    void addHeader();
    void addControls();
    void addDialogs();
    void restoreScale();

    TavreloProcessor& processorRef;
    malvex::Browser& browser;

    juce::Label brandLabel, titleLabel;
    LinkDrawableButton websiteButton { "Website" }, guideButton { "Documentation" },
        contactButton { "Email" }, communityButton { "Discord" };
    EditorTooltipLookAndFeel tooltipLookAndFeel;
    IconTooltipWindow tooltipWindow { this };
    HelpButtonLookAndFeel helpButtonLookAndFeel;
    juce::TextButton helpButton { "?" };
    juce::Label descriptionLabel;
    malvex::BrowserLink updateLink { browser, {}, {} };
    EnabledButtonLookAndFeel enabledButtonLookAndFeel;
    juce::TextButton enabledButton { "Enabled" };
    juce::Label hintTitleLabel, hintLabel;
    juce::TextButton rearmButton { "Re-arm Notes" };
    std::unique_ptr<SostraHelpDialog> helpDialog;
    std::unique_ptr<malvex::SupportDialog> supportDialog;
    std::unique_ptr<malvex::WelcomeDialog> welcomeDialog;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> enabledAttachment;
    ContentWrapper contentWrapper;
    std::unique_ptr<ScaleResetCorner> scaleCorner;
    malvex::FocusRing focusRing { *this };
    // Last, so that it stops watching the window before anything in it goes.
    RendererChoice rendererChoice { *this };

    // The thin rules the content draws: above the bottom strip, and between the switch and the
    // hint. Laid out with the controls they separate.
    juce::Rectangle<int> stripRule, columnRule;

    // Each write of the settings file syncs it to disk on the message thread, so a window being
    // resized (a drag of the corner or of the host's frame, many steps a second) stores only the
    // scale it settles at: the corner's when the drag ends, any other once no resize has come for
    // scaleSettleMs, and whatever is still unstored when the window closes.
    static constexpr int scaleSettleMs = 500;
    bool cornerDragActive = false;
    bool scaleChangedInDrag = false;

    /** The scale the settings file is known to hold, or 0 when it holds another or none. */
    float storedScale = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavreloEditor)
};
