/*
 * Renders the lanes into one RGB image, top to bottom. A first pass over every lane finds a common
 * pitch range; each lane is then painted in layers, with title, background, loop lines and second
 * labels under the note bars from findNoteSpans. Time maps to x through one scale for the whole
 * picture, so lengthSamples must be above zero, and each lane must point to a stream.
 */
#include "PianoRoll.h"

#include "NoteSpans.h"

namespace
{
constexpr int width = 1200, laneHeight = 260, titleHeight = 28, margin = 16;
} // namespace

juce::Image drawPianoRoll (const std::vector<PianoRollLane>& lanes, double sampleRate,
                           juce::int64 lengthSamples, juce::int64 loopSamples)
{
    // Two lanes give 2 * (260 + 28 + 16) + 16 = 624 pixels.
    const int height = (int) lanes.size() * (laneHeight + titleHeight + margin) + margin;
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff181926));

    // The range starts inside out so that the first note sets both ends.
    int lowest = 127, highest = 0;

    for (const auto& lane : lanes)
        for (const auto& e : *lane.events)
            if (e.message.isNoteOnOrOff())
            {
                lowest = std::min (lowest, e.message.getNoteNumber());
                highest = std::max (highest, e.message.getNoteNumber());
            }

    // Two spare rows go on either side, within 0 to 127. With no notes at all, lowest becomes 125
    // and highest 127, so rows is 3 and never zero.
    lowest = std::max (0, lowest - 2);
    highest = std::min (127, std::max (highest, lowest) + 2);
    const auto rows = highest - lowest + 1;
    const auto plotWidth = (float) (width - 2 * margin);
    auto xOf = [&] (juce::int64 sample) { return (float) margin + plotWidth * (float) sample / (float) lengthSamples; };

    int top = margin;

    for (const auto& lane : lanes)
    {
        g.setColour (juce::Colour (0xffcad3f5));
        g.setFont (juce::FontOptions (18.0f, juce::Font::bold));
        g.drawText (lane.title, margin, top, width - 2 * margin, titleHeight - 4, juce::Justification::centredLeft);
        top += titleHeight;

        const juce::Rectangle<float> plot ((float) margin, (float) top, plotWidth, (float) laneHeight);
        g.setColour (juce::Colour (0xff1e2030));
        g.fillRect (plot);

        const auto rowHeight = plot.getHeight() / (float) rows;
        // Gives the top edge of a note's row; the lowest note's row rests on the bottom of the
        // plot.
        auto yOf = [&] (int note) { return plot.getBottom() - (float) (note - lowest + 1) * rowHeight; };

        g.setColour (juce::Colour (0xff5b6078));

        // A loop length of zero or less draws no lines; without the first test, zero would never
        // advance.
        for (auto loop = loopSamples; loop > 0 && loop < lengthSamples; loop += loopSamples)
            g.drawVerticalLine ((int) xOf (loop), plot.getY(), plot.getBottom());

        g.setFont (juce::FontOptions (12.0f));

        for (int second = 0; second <= (int) ((double) lengthSamples / sampleRate); ++second)
        {
            const auto x = xOf ((juce::int64) (second * sampleRate));
            g.drawText (juce::String (second) + " s", (int) x + 2, (int) plot.getBottom() - 16, 40, 14,
                        juce::Justification::left);
        }

        for (const auto& bar : findNoteSpans (*lane.events, lengthSamples))
        {
            const auto x = xOf (bar.start);
            // Short notes would vanish at this scale: 100 samples out of 480000 span about 0.24 of
            // a pixel, so a bar is at least 2 wide.
            const auto w = std::max (2.0f, xOf (bar.end) - x);
            const auto y = yOf (bar.note) + 1.0f;
            const auto h = std::max (2.0f, rowHeight - 2.0f);
            g.setColour (juce::Colour (0xff8bd5ca).withAlpha (0.75f));
            g.fillRect (x, y, w, h);
            g.setColour (juce::Colour (0xfff5bde6));
            // Drawn at full opacity over the translucent bar, so a note struck again where the
            // last one ends still shows as separate.
            g.fillRect (x, y, 3.0f, h); // the attack
        }

        top += laneHeight + margin;
    }

    return image;
}
