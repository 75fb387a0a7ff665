#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "devsupport/ComponentSearch.h"

#include <gtest/gtest.h>

// What a test sees of a component: a rendered image of it, and its colours.

/** The component rendered as it would appear on screen, at scale 1. */
inline juce::Image snapshotOf (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

/** Passes when every channel (alpha included) is within `tolerance` of the expected colour;
    anti-aliasing and rounding move edge pixels by a step or two.
*/
inline ::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    const auto differs = [tolerance] (int a, int b) { return std::abs (a - b) > tolerance; };

    if (differs (actual.getAlpha(), expected.getAlpha()) || differs (actual.getRed(), expected.getRed())
        || differs (actual.getGreen(), expected.getGreen()) || differs (actual.getBlue(), expected.getBlue()))
    {
        return ::testing::AssertionFailure() << "got 0x" << actual.toString() << ", expected 0x"
                                             << expected.toString() << " (tolerance " << tolerance << ")";
    }

    return ::testing::AssertionSuccess();
}

/** A text button in one state, and the face and outline colours a dialog draws it in. */
struct ButtonStateLook
{
    const char* name;
    juce::Button::ButtonState state;
    bool enabled;
    juce::Colour fill;
    juce::uint32 outline;
};

/** The most opaque pixel of an image holding only text on a transparent ground (or the
    brightest, for a light stroke on a dark fill): a pixel fully covered by a glyph or stroke, so
    it carries its colour itself, whatever the font.
*/
inline juce::Colour strongestPixel (const juce::Image& image, bool byBrightness = false)
{
    juce::Colour strongest;
    const auto strength = [byBrightness] (juce::Colour c) { return byBrightness ? c.getBrightness() : c.getFloatAlpha(); };

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (strength (image.getPixelAt (x, y)) > strength (strongest))
                strongest = image.getPixelAt (x, y);

    return strongest;
}
