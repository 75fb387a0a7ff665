#include "ParameterText.h"

#include <cmath>

namespace parameterText
{
namespace
{
    constexpr int textLength = 128;

    // A parameter with more steps than this is read as continuous: its steps are not listed.
    constexpr int maxListedSteps = 1024;

    bool isSwitch (const juce::AudioProcessorParameter& parameter)
    {
        return parameter.isBoolean() || parameter.getNumSteps() == 2;
    }

    /** The length of the number the text starts with (a sign, digits, at most one point), 0 if none. */
    int leadingNumberLength (const juce::String& text)
    {
        const auto length = text.length();
        auto i = 0, digits = 0;

        if (i < length && (text[i] == '-' || text[i] == '+'))
            ++i;

        for (; i < length && juce::CharacterFunctions::isDigit (text[i]); ++i)
            ++digits;

        if (i < length && text[i] == '.')
            for (++i; i < length && juce::CharacterFunctions::isDigit (text[i]); ++i)
                ++digits;

        return digits > 0 ? i : 0;
    }

    bool isBareNumber (const juce::String& text)
    {
        return text.isNotEmpty() && leadingNumberLength (text) == text.length();
    }

    /** Whether the user's text names the value the parameter shows as `shown`: the same words, or the
        same number to the places the parameter shows, followed by its unit or by nothing. A value the
        parameter clamped or snapped shows as another number, and so is not named.
    */
    bool names (const juce::String& given, const juce::String& shown, const juce::String& unit)
    {
        if (given.equalsIgnoreCase (shown) || (unit.isNotEmpty() && given.equalsIgnoreCase (shown + " " + unit)))
            return true;

        const auto givenLength = leadingNumberLength (given);
        const auto shownLength = leadingNumberLength (shown);

        if (givenLength == 0 || shownLength == 0)
            return false;

        const auto givenUnit = given.substring (givenLength).trim();
        const auto shownUnit = shown.substring (shownLength).trim();

        if (givenUnit.isNotEmpty() && ! givenUnit.equalsIgnoreCase (shownUnit) && ! givenUnit.equalsIgnoreCase (unit))
            return false;

        if (givenUnit.isEmpty() && shownUnit.isNotEmpty())
            return false;

        const auto shownNumber = shown.substring (0, shownLength);
        const auto point = shownNumber.indexOfChar ('.');
        const auto places = point < 0 ? 0 : shownNumber.length() - point - 1;
        const auto shownValue = shownNumber.getDoubleValue();
        // Half the last place shown, or what a float keeps of the number, whichever is coarser.
        const auto tolerance = juce::jmax (0.5 * std::pow (10.0, -places), std::abs (shownValue) * 1.0e-6);
        return std::abs (given.substring (0, givenLength).getDoubleValue() - shownValue) <= tolerance;
    }

    /** What the parameter's own texts are, for a message: its steps', or the ends of its range. */
    juce::String ownTexts (const juce::AudioProcessorParameter& parameter)
    {
        const auto steps = parameter.getNumSteps();

        if (steps < 2 || steps > maxListedSteps)
            return "the parameter's own text, from " + show (parameter, 0.0f) + " to " + show (parameter, 1.0f);

        juce::StringArray texts;

        for (auto i = 0; i < steps; ++i)
            texts.addIfNotAlreadyThere (show (parameter, (float) i / (float) (steps - 1)));

        if (texts.size() > 8)
            return "the parameter's own text, from " + texts[0] + " to " + texts[texts.size() - 1];

        return "the parameter's own text (" + texts.joinIntoString (", ") + ")";
    }
} // namespace

juce::String show (const juce::AudioProcessorParameter& parameter, float normalisedValue)
{
    const auto text = parameter.getText (normalisedValue, textLength).trim();
    const auto unit = parameter.getLabel().trim();

    if (unit.isEmpty() || text.endsWithIgnoreCase (unit))
        return text;

    return text + " " + unit;
}

std::optional<float> read (const juce::AudioProcessorParameter& parameter, const juce::String& text, juce::String& error)
{
    const auto given = text.trim();
    const auto unit = parameter.getLabel().trim();
    const auto refuse = [&] {
        error = "the value must be " + ownTexts (parameter) + (isSwitch (parameter) ? ", on, off, true, false" : "")
                + " or a bare number from 0 to 1 (the normalised value)";
        return std::nullopt;
    };

    if (given.isEmpty())
        return refuse();

    // A bare number is the normalised value, whatever the parameter shows: "Enabled=0" stays
    // what it always was.
    if (isBareNumber (given))
    {
        const auto number = given.getDoubleValue();

        if (number < 0.0 || number > 1.0)
            return refuse();

        return (float) number;
    }

    if (isSwitch (parameter))
    {
        const auto word = given.toLowerCase();

        if (word == "on" || word == "true")
            return 1.0f;

        if (word == "off" || word == "false")
            return 0.0f;
    }

    // The parameter reads the text as it will, taking what it does not understand for something
    // (JUCE's LV2 hosting reads "On" as the number 0): only a value it shows back as the text given
    // is the one meant.
    if (const auto value = parameter.getValueForText (given);
        juce::isPositiveAndNotGreaterThan (value, 1.0f) && names (given, parameter.getText (value, textLength).trim(), unit))
        return value;

    // A stepped parameter may show texts it does not read back: its steps are looked through.
    if (const auto steps = parameter.getNumSteps(); steps >= 2 && steps <= maxListedSteps)
        for (auto i = 0; i < steps; ++i)
            if (const auto value = (float) i / (float) (steps - 1); names (given, parameter.getText (value, textLength).trim(), unit))
                return value;

    return refuse();
}
} // namespace parameterText
