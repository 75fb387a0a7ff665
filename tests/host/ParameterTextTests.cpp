// sostra-host's reading and showing of parameter values, on parameters of every kind a plug-in may
// have: a switch, a stepped time with its unit, and a choice.

#include "sostra-host/ParameterText.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
struct Parameters
{
    juce::AudioParameterBool enabled { juce::ParameterID { "enabled", 1 }, "Enabled", true };
    juce::AudioParameterFloat hold { juce::ParameterID { "hold", 1 }, "Hold", juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f), 30.0f,
                                     juce::AudioParameterFloatAttributes().withLabel ("ms") };
    juce::AudioParameterChoice mode { juce::ParameterID { "mode", 1 }, "Mode", juce::StringArray { "Hold", "Pass", "Merge" }, 0 };
};
} // namespace

TEST (ParameterText, ReadsOwnTextsSwitchWordsAndBareNormalisedNumbersAndNothingElse)
{
    Parameters p;
    const std::optional<float> refused;

    const struct
    {
        juce::AudioProcessorParameter& parameter;
        const char* text;
        std::optional<float> expected;
    } cases[] = {
        { p.enabled, "On", 1.0f },
        { p.enabled, "off", 0.0f },
        { p.enabled, "true", 1.0f },
        { p.enabled, "0.0", 0.0f },
        { p.enabled, "1", 1.0f },
        { p.enabled, "0.25", 0.25f },
        { p.enabled, "5", refused },
        { p.enabled, "-3", refused },
        { p.enabled, "", refused },
        { p.enabled, "Maybe", refused },
        { p.hold, "50 ms", 0.5f },
        { p.hold, "50ms", 0.5f },
        { p.hold, " 12.5 MS ", 0.125f },
        { p.hold, "100.0 ms", 1.0f },
        // A bare number is the normalised value, never the parameter's own.
        { p.hold, "0.5", 0.5f },
        { p.hold, "50", refused },
        // Beyond the range the parameter clamps, and shows another number than the one given.
        { p.hold, "500 ms", refused },
        { p.hold, "-5 ms", refused },
        { p.hold, "50 s", refused },
        { p.hold, "on", refused },
        { p.mode, "Pass", 0.5f },
        { p.mode, "merge", 1.0f },
        { p.mode, "Loud", refused },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.parameter.getName (64) + " = '" + c.text + "'");
        juce::String error;
        const auto value = parameterText::read (c.parameter, c.text, error);
        ASSERT_EQ (value.has_value(), c.expected.has_value()) << error;

        if (value.has_value())
        {
            EXPECT_NEAR (*value, *c.expected, 1.0e-6f);
            EXPECT_TRUE (error.isEmpty());
        }
        else
        {
            EXPECT_TRUE (error.contains ("a bare number from 0 to 1")) << error;
        }
    }
}

TEST (ParameterText, ShowsValuesWithTheirUnitAndRefusalsNameWhatIsTaken)
{
    Parameters p;
    EXPECT_EQ (parameterText::show (p.enabled, 1.0f), "On");
    EXPECT_EQ (parameterText::show (p.enabled, 0.0f), "Off");
    EXPECT_EQ (parameterText::show (p.hold, 0.5f), "50.0 ms");
    EXPECT_EQ (parameterText::show (p.mode, 0.5f), "Pass");

    // What show() prints is read back as the same value.
    for (auto* parameter : { (juce::AudioProcessorParameter*) &p.enabled, (juce::AudioProcessorParameter*) &p.hold,
                             (juce::AudioProcessorParameter*) &p.mode })
        for (const auto value : { 0.0f, 0.5f, 1.0f })
        {
            juce::String error;
            const auto shown = parameterText::show (*parameter, value);
            const auto read = parameterText::read (*parameter, shown, error);
            ASSERT_TRUE (read.has_value()) << shown << ": " << error;
            EXPECT_EQ (parameterText::show (*parameter, *read), shown);
        }

    const auto errorFor = [] (juce::AudioProcessorParameter& parameter, const char* text) {
        juce::String error;
        EXPECT_FALSE (parameterText::read (parameter, text, error).has_value());
        return error;
    };
    EXPECT_TRUE (errorFor (p.enabled, "Maybe").contains ("the parameter's own text (Off, On), on, off, true, false")) << errorFor (p.enabled, "Maybe");
    EXPECT_TRUE (errorFor (p.hold, "500 ms").contains ("from 0.0 ms to 100.0 ms")) << errorFor (p.hold, "500 ms");
    EXPECT_TRUE (errorFor (p.mode, "Loud").contains ("(Hold, Pass, Merge)")) << errorFor (p.mode, "Loud");
}
