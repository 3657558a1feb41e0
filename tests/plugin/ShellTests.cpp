/*
 * Pins down what a host sees of the plugin apart from its sound: the parameters with their order,
 * ranges and texts, and the shell with its buses, programs and editor size. Values take two forms
 * here: hosts exchange normalised numbers from 0 to 1, while the tables list real units, so many
 * checks go through the conversion and its rounding to the parameter's grid. Sessions and
 * automation depend on these properties, so a changed table entry means a change for existing
 * projects.
 */
#include "processor/Parameters.h"
#include "processor/QuenvarProcessor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
juce::RangedAudioParameter& parameter (QuenvarProcessor& processor, const char* id)
{
    auto* p = processor.parameters.getParameter (id);
    EXPECT_NE (p, nullptr) << id;
    return *p;
}

juce::String textFor (QuenvarProcessor& processor, const char* id, float value)
{
    auto& p = parameter (processor, id);
    // The conversion to 0..1 first snaps the value to the parameter's grid, so the text belongs to
    // the nearest legal value. 100 is the maximum text length.
    return p.getText (p.convertTo0to1 (value), 100);
}

std::uint32_t floatBits (float value)
{
    std::uint32_t bits;
    // Copying the bytes is the well-defined way to read a float's bit pattern; a pointer cast
    // would break the aliasing rules.
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}
} // namespace

TEST (ParameterSet, HostOrderNamesDefaultsAndLabels)
{
    QuenvarProcessor processor;
    const auto& all = processor.getParameters();
    // This has to stop the test on failure, because the loop below reads seven entries by index.
    ASSERT_EQ (all.size(), 7);

    struct Expected
    {
        const char* id;
        const char* name;
        float defaultValue;
        const char* label;
    };
    const Expected expected[] = {
        { "min", "Min level", -24.0f, "dB" },   { "max", "Max level", -14.0f, "dB" },
        { "speed", "Speed", 3.0f, "s" },        { "range", "Range", 12.0f, "dB" },
        { "hold", "Hold below", -50.0f, "dB" }, { "window", "Detect window", 400.0f, "ms" },
        { "reset", "Reset gain", 0.0f, "" },
    };

    // The index is the position in the host's list, so a parameter inserted in the middle shifts
    // all those after it and fails here.
    for (int i = 0; i < 7; ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), expected[i].id);
        EXPECT_EQ (p->getName (100), expected[i].name);
        EXPECT_EQ (p->getLabel(), expected[i].label);
        // The default comes normalised and has to be converted back: -24 dB in a range of -60 to 0
        // is stored as 0.6. The raw value on the next line is already in real units.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), expected[i].defaultValue) << expected[i].id;
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (expected[i].id)->load(), expected[i].defaultValue);
        // Audio Unit builds use this hint to order parameters, so one added in a later release is
        // normally given a higher number.
        EXPECT_EQ (p->getVersionHint(), 1);
    }
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (all[6]), nullptr);
}

TEST (ParameterSet, RangesStepsAndSkews)
{
    QuenvarProcessor processor;

    struct Expected
    {
        const char* id;
        float start, end, step;
        std::uint32_t skewBits;
    };
    const Expected expected[] = {
        { "min", -60.0f, 0.0f, 0.1f, floatBits (1.0f) },    { "max", -60.0f, 0.0f, 0.1f, floatBits (1.0f) },
        { "speed", 0.2f, 30.0f, 0.01f, 0x3e96111bu },       { "range", 1.0f, 30.0f, 0.5f, floatBits (1.0f) },
        { "hold", -90.0f, -20.0f, 0.5f, floatBits (1.0f) }, { "window", 100.0f, 3000.0f, 1.0f, 0x3eb325bfu },
    };

    for (const auto& e : expected)
    {
        const auto& range = parameter (processor, e.id).getNormalisableRange();
        EXPECT_EQ (range.start, e.start) << e.id;
        EXPECT_EQ (range.end, e.end) << e.id;
        EXPECT_EQ (range.interval, e.step) << e.id;
        // Compared bit by bit, since a skew that is only nearly equal would map the same
        // normalised value to a slightly different setting.
        EXPECT_EQ (floatBits (range.skew), e.skewBits) << e.id;
        EXPECT_FALSE (range.symmetricSkew) << e.id;
    }
}

TEST (ParameterSet, MiddleOfTheTravel)
{
    QuenvarProcessor processor;
    // A skewed range raises the normalised value to 1/skew. For 3 s at half travel the skew is ln
    // 0.5 / ln((3 - 0.2) / 29.8), about 0.293; without it the middle would be 15.1 s. For the
    // window the linear middle would be 1550 ms instead of 500.
    EXPECT_FLOAT_EQ (parameter (processor, "speed").convertFrom0to1 (0.5f), 3.0f);
    EXPECT_FLOAT_EQ (parameter (processor, "window").convertFrom0to1 (0.5f), 500.0f);
    EXPECT_FLOAT_EQ (parameter (processor, "min").convertFrom0to1 (0.5f), -30.0f);
}

TEST (ParameterSet, ValueToTextTable)
{
    struct Case
    {
        juce::String (*function) (float, int);
        float value;
        const char* text;
    };
    // Below 10 s the text has one decimal, from 10 s on up to two without trailing zeros. The
    // unrounded value decides, so 9.99 gives "10.0 s" but 10 gives "10 s". Milliseconds change to
    // seconds with two decimals at 1000.
    const Case cases[] = {
        { quenvar::dbToText, -24.0f, "-24.0 dB" },
        { quenvar::dbToText, 0.0f, "0.0 dB" },
        { quenvar::secondsToText, 0.2f, "0.2 s" },
        { quenvar::secondsToText, 3.0f, "3.0 s" },
        { quenvar::secondsToText, 9.99f, "10.0 s" },
        { quenvar::secondsToText, 10.0f, "10 s" },
        { quenvar::secondsToText, 10.01f, "10.01 s" },
        { quenvar::secondsToText, 12.5f, "12.5 s" },
        { quenvar::secondsToText, 15.37f, "15.37 s" },
        { quenvar::secondsToText, 30.0f, "30 s" },
        { quenvar::plusMinusDbToText,
          12.0f,
          "\xc2\xb1"
          "12.0 dB" },
        { quenvar::millisecondsToText, 400.0f, "400 ms" },
        { quenvar::millisecondsToText, 999.0f, "999 ms" },
        { quenvar::millisecondsToText, 1000.0f, "1.00 s" },
        { quenvar::millisecondsToText, 2500.0f, "2.50 s" },
    };

    // A length of 0 must not shorten the text. The bytes are marked as UTF-8 because juce::String
    // expects plain char text to be ASCII. The literals with a sign are split since a hex escape
    // would otherwise swallow the digits after it.
    for (const auto& c : cases)
        EXPECT_EQ (c.function (c.value, 0), juce::String (juce::CharPointer_UTF8 (c.text))) << c.value;
}

TEST (ParameterSet, EdgeTextsThroughTheParameters)
{
    QuenvarProcessor processor;

    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    // The same formats, now reached through the parameters. The values lie on the grids, for
    // example 10.01 on steps of 0.01, so snapping doesn't change them before the text is made.
    const Case cases[] = {
        { "min", -60.0f, "-60.0 dB" },
        { "speed", 9.99f, "10.0 s" },
        { "speed", 10.01f, "10.01 s" },
        { "range",
          1.0f,
          "\xc2\xb1"
          "1.0 dB" },
        { "window", 999.0f, "999 ms" },
        { "window", 1000.0f, "1.00 s" },
        { "window", 3000.0f, "3.00 s" },
        { "reset", 1.0f, "On" },
        { "reset", 0.0f, "Off" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (textFor (processor, c.id, c.value), juce::String (juce::CharPointer_UTF8 (c.text)))
            << c.id << " " << c.value;
}

TEST (ParameterSet, TextToValue)
{
    QuenvarProcessor processor;
    auto& range = parameter (processor, "range");
    EXPECT_FLOAT_EQ (range.convertFrom0to1 (range.getValueForText ("12")), 12.0f);
    EXPECT_FLOAT_EQ (range.convertFrom0to1 (range.getValueForText (juce::CharPointer_UTF8 ("\xc2\xb1"
                                                                                           "12.0 dB"))),
                     1.0f);

    auto& reset = parameter (processor, "reset");
    // Words count in upper or lower case, and other text counts by the number it holds: "7" isn't
    // zero and means on, while "maybe" holds no number and means off.
    for (const char* on : { "on", "Yes", "TRUE", "1", "7" })
        EXPECT_EQ (reset.getValueForText (on), 1.0f) << on;
    for (const char* off : { "off", "No", "false", "0", "maybe" })
        EXPECT_EQ (reset.getValueForText (off), 0.0f) << off;
}

TEST (ParameterSet, ValuesSnapToTheirGrid)
{
    QuenvarProcessor processor;

    struct Case
    {
        const char* id;
        float requested, stored;
    };
    // The grid starts at the lower end of the range. For hold, (-47.3 + 90) / 0.5 = 85.4 rounds to
    // 85 steps, which is -47.5. Values outside the range end at its nearest limit.
    const Case cases[] = {
        { "hold", -47.3f, -47.5f },   { "hold", -95.0f, -90.0f },   { "hold", -10.0f, -20.0f },
        { "window", 432.4f, 432.0f }, { "window", 432.6f, 433.0f },
    };

    for (const auto& c : cases)
    {
        auto& p = parameter (processor, c.id);
        p.setValueNotifyingHost (p.convertTo0to1 (c.requested));
        EXPECT_NEAR (processor.parameters.getRawParameterValue (c.id)->load(), c.stored, 1e-4f)
            << c.id << " " << c.requested;
    }
}

TEST (PluginShell, BusLayouts)
{
    QuenvarProcessor processor;
    using Set = juce::AudioChannelSet;

    struct Case
    {
        Set input, output;
        bool accepted;
    };
    // Input and output must match and be mono or stereo. Matching alone isn't enough: 5.1 on both
    // sides and two disabled buses are refused as well.
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::create5point1(), Set::create5point1(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }

    // A layout without any bus is a different case from one whose buses are disabled, so it is
    // checked separately.
    juce::AudioProcessor::BusesLayout noBuses;
    EXPECT_FALSE (processor.checkBusesLayoutSupported (noBuses));
}

TEST (PluginShell, StartsAsAStereoEffectWithoutMidi)
{
    QuenvarProcessor processor;
    EXPECT_EQ (processor.getName(), "Quenvar");
    EXPECT_EQ (processor.getBusCount (true), 1);
    EXPECT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);
    EXPECT_FALSE (processor.canAddBus (true));
    EXPECT_FALSE (processor.canRemoveBus (false));
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    // Each output sample is the input sample times the gain, so nothing rings on after the input
    // ends and the host has no delay to compensate.
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
}

TEST (PluginShell, SingleUnnamedProgram)
{
    QuenvarProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 1);
    // One program is reported because some hosts can't cope with none. Indices outside the list, 5
    // and -1, must be accepted without changing the current program or its name.
    for (int index : { 0, 1, 5, -1 })
    {
        EXPECT_EQ (processor.getProgramName (index), juce::String());
        processor.setCurrentProgram (index);
        EXPECT_EQ (processor.getCurrentProgram(), 0);
        processor.changeProgramName (index, "renamed");
        EXPECT_EQ (processor.getProgramName (index), juce::String());
    }
}

TEST (PluginShell, EditorIsFixedAt770By450)
{
    QuenvarProcessor processor;
    // The caller owns the editor. Declared after the processor, it is destroyed first, as it must
    // be because it refers to the processor.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 770);
    EXPECT_EQ (editor->getHeight(), 450);
}
