#pragma once

#include <juce_graphics/juce_graphics.h>

/** The design's palette as the tests expect to find it on screen. It is written out here rather
    than taken from the product's palette (kit/MalvexLook.h), so that a test fails when the
    product's colours drift from the design.
*/
namespace design
{
/** The dimmed layer a dialog lays over the editor. */
inline const juce::Colour backdrop { 0xd8070911 };
/** The editor's window and the dialogs' panels. */
inline const juce::Colour windowFill { 0xff181926 };
/** The editor's central panel, the dialogs' headers and their input fields. */
inline const juce::Colour panelFill { 0xff1e2030 };
/** The editor's controls. */
inline const juce::Colour controlFill { 0xff24273a };
/** Secondary buttons and unticked boxes. */
inline const juce::Colour buttonFill { 0xff2b3042 };
/** What a control blends toward under the mouse. */
inline const juce::Colour hoverFill { 0xff30364a };
inline const juce::Colour outline { 0xff5b6078 };
inline const juce::Colour accent { 0xff8bd5ca };
inline const juce::Colour text { 0xffcad3f5 };
inline const juce::Colour errorText { 0xffed8796 };
} // namespace design
