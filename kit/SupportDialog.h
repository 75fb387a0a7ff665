#pragma once

#include "Announcer.h"
#include "SupportRequestClient.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace malvex
{
/**
    The kit's contact form, laid over the whole editor content: the user gives a reply address
    and a description of the problem, may attach a snapshot of the plug-in's state, and sends
    the request to the maker's support endpoint. The outcome shows in a status line.

    It is a plain child component (not a window, not modal): a translucent backdrop over the
    editor with a centred panel. It starts hidden; open() resets and shows it.

    What the user types is sent in the request and kept nowhere else.
*/
class SupportDialog : public juce::Component
{
public:
    /** The product identity the request carries, and where it is sent. */
    struct Config
    {
        juce::String productSlug;                                            ///< sent as the request's product slug
        juce::String productName;                                            ///< display name
        juce::String productVersion;                                         ///< running version
        juce::String pluginFormat;                                           ///< format word, e.g. "vst3"
        juce::String includeProjectLabel { "Include current project JSON" }; ///< text of the attachment check box
        juce::String endpointUrl;                                            ///< address the request is posted to
    };

    /** Both buttons: rounded faces that dim when disabled, and a teal ring when focused. */
    class DialogButtonLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&,
                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    };

    /** The attachment check box: a rounded box with a tick, drawn at half strength when disabled. */
    class ToggleLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    };

    /** Both text inputs: rounded fields whose outline thickens and turns teal with the focus. */
    class RoundedInputLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
        void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    };

    /** Builds the form, hidden. */
    /** The form, hidden; what changes on its status line while the user waits is said through
        `announcer` (which must outlive it).
    */
    explicit SupportDialog (Config config, Announcer& announcer = Announcer::system());

    /** Abandons a request in flight (no answer reaches the form) and waits for its thread. */
    ~SupportDialog() override;

    /** Resets the form, with the reply address filled in (trimmed; may be empty), and shows it in
        front with the keyboard focus in the reply input. A request still in flight is abandoned.
        When the form closes with the focus in it, the focus goes back to `openedFrom` (the
        control that opened it) while that is still on screen.
    */
    void open (const juce::String& replyEmail, juce::Component* openedFrom = nullptr);

    /** The text of the status line under the form; empty while it shows nothing. */
    const juce::String& getStatusMessage() const noexcept { return statusMessage; }

    /** True while the status line shows an error (red) rather than progress or success (teal). */
    bool isStatusError() const noexcept { return statusIsError; }

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    /** A dialog window to screen readers, titled by its heading. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** Returns the project snapshot JSON text to attach; an empty text means it could not be made. */
    std::function<juce::String()> projectSnapshotProvider;

    /** Called after the dialog has hidden itself through "Cancel", "Close" or Escape. */
    std::function<void()> onClose;

private:
    /** The panel and its header and footer bands, for the current size. */
    struct Frame
    {
        juce::Rectangle<int> panel, header, footer;
    };

    Frame getFrame() const;
    void sendRequest();
    void handleResponse (const SupportResponse& response);
    void closeDialog();
    void enableForm();
    void showStatus (const juce::String& text, bool isError);
    void styleInput (juce::TextEditor& editor);

    Config config;
    SupportRequestClient client;

    DialogButtonLookAndFeel buttonLookAndFeel;
    ToggleLookAndFeel toggleLookAndFeel;
    RoundedInputLookAndFeel inputLookAndFeel;

    juce::TextEditor emailEditor;
    juce::TextEditor descriptionEditor;
    juce::ToggleButton includeProjectToggle;
    juce::TextButton cancelButton;
    juce::TextButton sendButton;

    Announcer& announcer;
    juce::Component::SafePointer<juce::Component> opener; ///< where the focus returns on closing
    juce::String statusMessage;
    bool statusIsError = false;
    bool sent = false;

    juce::Rectangle<int> emailLabelBounds, descriptionLabelBounds, noteBounds, statusBounds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SupportDialog)
};
} // namespace malvex
