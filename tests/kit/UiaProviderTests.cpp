// What JUCE's UI Automation provider, as this Windows build compiles it, hands a screen reader for
// the kinds of button the product uses: asked directly, as Windows' own UI Automation asks it. Under
// Wine this is the only way to read the Toggle pattern: Wine's UI Automation core answers none of
// the patterns' properties.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#if JUCE_WINDOWS
#include <windows.h>
#include <ole2.h>
#include <uiautomation.h>

#include <optional>

namespace
{
// The interfaces' identifiers as UI Automation documents them, written out so that the check does
// not rest on the compiler's __uuidof, which JUCE's provider answers by.
constexpr GUID simpleProviderId { 0xd6dd68d1, 0x86fd, 0x4332, { 0x86, 0x66, 0x9a, 0xbe, 0xde, 0xa2, 0xd2, 0x4c } };
constexpr GUID toggleProviderId { 0x56d00bd0, 0xc4f4, 0x433c, { 0xa8, 0x36, 0x1a, 0x52, 0xa5, 0x7e, 0x08, 0x92 } };

struct Released
{
    void operator() (IUnknown* object) const { object->Release(); }
};

template <typename Interface>
using Owned = std::unique_ptr<Interface, Released>;

template <typename Interface>
Owned<Interface> queried (IUnknown* object, const GUID& id)
{
    void* found = nullptr;

    if (object == nullptr || FAILED (object->QueryInterface (id, &found)))
        return nullptr;

    return Owned<Interface> (static_cast<Interface*> (found));
}

/** The component's provider, as the window's answer to UI Automation hands it over. */
Owned<IRawElementProviderSimple> providerOf (juce::Component& component)
{
    auto* handler = component.getAccessibilityHandler();

    if (handler == nullptr)
        return nullptr;

    // JUCE's native handle is its provider object, whose first base is IRawElementProviderSimple.
    return queried<IRawElementProviderSimple> (reinterpret_cast<IUnknown*> (handler->getNativeImplementation()), simpleProviderId);
}

long controlTypeOf (IRawElementProviderSimple& provider)
{
    VARIANT value;
    VariantInit (&value);
    const auto ok = SUCCEEDED (provider.GetPropertyValue (UIA_ControlTypePropertyId, &value)) && value.vt == VT_I4;
    const auto type = ok ? static_cast<long> (value.lVal) : -1;
    VariantClear (&value);
    return type;
}

Owned<IToggleProvider> togglePatternOf (IRawElementProviderSimple& provider)
{
    IUnknown* pattern = nullptr;

    if (FAILED (provider.GetPatternProvider (UIA_TogglePatternId, &pattern)) || pattern == nullptr)
        return nullptr;

    auto toggle = queried<IToggleProvider> (pattern, toggleProviderId);
    pattern->Release();
    return toggle;
}

std::optional<ToggleState> stateOf (IToggleProvider& toggle)
{
    ToggleState state {};
    return SUCCEEDED (toggle.get_ToggleState (&state)) ? std::optional (state) : std::nullopt;
}
} // namespace

TEST (WindowsUiaProvider, GivesTheSwitchAndTheBoxesTheirToggleStateAndTheirControlType)
{
    juce::Component window;
    juce::ToggleButton box ("Help improve Sostra");
    juce::TextButton toggleSwitch ("Enabled"), plainButton ("Re-arm Notes");
    box.setToggleState (true, juce::dontSendNotification);
    toggleSwitch.setClickingTogglesState (true);
    toggleSwitch.setToggleState (false, juce::dontSendNotification);

    for (auto* button : { static_cast<juce::Button*> (&box), static_cast<juce::Button*> (&toggleSwitch), static_cast<juce::Button*> (&plainButton) })
        window.addAndMakeVisible (*button);

    window.setBounds (0, 0, 300, 100);
    window.addToDesktop (0);

    if (window.getPeer() == nullptr)
        GTEST_SKIP() << "no window could be made (no display)";

    const struct
    {
        const char* what;
        juce::Button& button;
        long controlType;
        std::optional<ToggleState> state;
    } cases[] {
        { "a check box (the consent and attachment boxes)", box, UIA_CheckBoxControlTypeId, ToggleState_On },
        { "a button whose clicks toggle it (the Enabled switch)", toggleSwitch, UIA_ButtonControlTypeId, ToggleState_Off },
        { "a plain button (Re-arm Notes)", plainButton, UIA_ButtonControlTypeId, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto provider = providerOf (c.button);
        ASSERT_NE (provider, nullptr);
        EXPECT_EQ (controlTypeOf (*provider), c.controlType);

        const auto toggle = togglePatternOf (*provider);
        ASSERT_EQ (toggle != nullptr, c.state.has_value());

        if (toggle == nullptr)
            continue;

        EXPECT_EQ (stateOf (*toggle), c.state);

        // Toggling through the pattern is a click: the button and what it reports follow.
        const auto wasOn = c.button.getToggleState();
        EXPECT_TRUE (SUCCEEDED (toggle->Toggle()));
        EXPECT_NE (c.button.getToggleState(), wasOn);
        EXPECT_EQ (stateOf (*toggle), wasOn ? ToggleState_Off : ToggleState_On);
    }

    window.removeFromDesktop();
}
#endif
