// The built bundle instantiated through juce::VST3PluginFormat, seen from the host's side.
#include "rigs/BuiltBundle.h"
#include "QuenvarHost.h"
#include "processor/Parameters.h"

#include <gtest/gtest.h>

namespace
{
constexpr double sampleRateHz = 48000.0;
constexpr int blockSize = 512;

// Reports a failed load without stopping the test, since a fatal assertion needs a function
// returning void. Callers therefore check for null themselves before using the result.
std::unique_ptr<quenvar::hosting::HostedPlugin> loadPlugin (int numChannels = 2)
{
    juce::String error;
    auto plugin = quenvar::hosting::HostedPlugin::load (quenvar::test::builtBundle(),
                                                        sampleRateHz,
                                                        blockSize,
                                                        numChannels,
                                                        error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

// Goes through the parameter's own text conversion; 100 is the maximum length of the text.
juce::String defaultText (juce::AudioProcessorParameter& parameter)
{
    return parameter.getText (parameter.getDefaultValue(), 100);
}

// At -6 dB the gain is about 0.501 and the peak about 0.868, so the loud signal stays within full
// scale. At -70 dB the peak is about 0.00055.
juce::AudioBuffer<float> noise (int numChannels, int numSamples, float rmsLevelDb)
{
    // Uniform noise in [-a, a] has an RMS of a / sqrt (3).
    const auto amplitude = juce::Decibels::decibelsToGain (rmsLevelDb) * std::sqrt (3.0f);
    // The fixed seed gives the same samples in each run, which keeps the exact sample positions in
    // the tests reproducible.
    juce::Random random (0x5eed);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (channel, i, amplitude * (2.0f * random.nextFloat() - 1.0f));

    return buffer;
}

// Runs the signal through the plug-in block by block and returns how many leading samples came
// out bit-identical on every channel.
int identicalLeadingSamples (quenvar::hosting::HostedPlugin& plugin, const juce::AudioBuffer<float>& input)
{
    juce::AudioBuffer<float> block (input.getNumChannels(), blockSize);

    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const auto length = std::min (blockSize, input.getNumSamples() - start);
        // The last block may be shorter: 48000 samples make 93 blocks of 512 and one of 384. The
        // final argument lets the buffer shrink without reallocating.
        block.setSize (input.getNumChannels(), length, false, false, true);

        // The plug-in processes in place, so it works on a copy and the input stays available for
        // the comparison.
        for (int channel = 0; channel < input.getNumChannels(); ++channel)
            block.copyFrom (channel, 0, input, channel, start, length);

        plugin.process (block);

        // Samples are the outer loop so that the first mismatch found is the earliest one on any
        // channel. With channels outside, a late difference in channel 0 could hide an earlier one
        // in channel 1.
        for (int i = 0; i < length; ++i)
            for (int channel = 0; channel < input.getNumChannels(); ++channel)
                if (block.getSample (channel, i) != input.getSample (channel, start + i))
                    return start + i;
    }

    return input.getNumSamples();
}
} // namespace

TEST (HostedPlugin, ShowsSevenParametersInLayoutOrderThenTheWrappersBypass)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    const auto& all = plugin->instance().getParameters();
    ASSERT_EQ (all.size(), 8) << "no program-change parameter, one bypass parameter";

    struct Expected
    {
        const char* id;
        const char* name;
        const char* label;
        const char* defaultText;
    };
    // The plus-minus sign is written as two UTF-8 bytes in a literal of its own. Joined to the
    // digits, the hex escape would go on and swallow the 12 that follows.
    const Expected expected[] = {
        { "min", "Min level", "dB", "-24.0 dB" },
        { "max", "Max level", "dB", "-14.0 dB" },
        { "speed", "Speed", "s", "3.0 s" },
        { "range",
          "Range",
          "dB",
          "\xc2\xb1"
          "12.0 dB" },
        { "hold", "Hold below", "dB", "-50.0 dB" },
        { "window", "Detect window", "ms", "400 ms" },
        { "reset", "Reset gain", "", "Off" },
    };

    for (int i = 0; i < 7; ++i)
    {
        SCOPED_TRACE (expected[i].id);
        auto& parameter = *all[i];
        // Compares addresses: looking up the ID string must lead to the very object at this
        // position, not just to one with equal properties.
        EXPECT_EQ (plugin->findParameter (expected[i].id), &parameter) << "VST3 ID derived from the ID string";
        EXPECT_EQ (parameter.getName (100), expected[i].name);
        EXPECT_EQ (parameter.getLabel(), expected[i].label);
        EXPECT_EQ (defaultText (parameter), juce::String (juce::CharPointer_UTF8 (expected[i].defaultText)));
        EXPECT_FALSE (parameter.isMetaParameter());
        EXPECT_TRUE (parameter.isAutomatable());
    }

    // The float parameters come first in the layout, so an index into the plug-in's own table is
    // also an index into the host's list. The host sees normalised values, hence the conversion of
    // the default through the parameter's range.
    for (size_t i = 0; i < quenvar::floatParameters.size(); ++i)
    {
        const auto& info = quenvar::floatParameters[i];
        SCOPED_TRACE (info.id);
        EXPECT_FLOAT_EQ (all[static_cast<int> (i)]->getDefaultValue(),
                         quenvar::makeRange (info).convertTo0to1 (info.defaultValue));
        // A freshly loaded instance must already stand at its defaults.
        EXPECT_EQ (all[static_cast<int> (i)]->getValue(), all[static_cast<int> (i)]->getDefaultValue());
    }

    EXPECT_EQ (all[6]->getDefaultValue(), 0.0f);
    // Two steps make the reset parameter an on/off switch for the host.
    EXPECT_EQ (all[6]->getNumSteps(), 2);

    auto* bypass = plugin->instance().getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass, all[7]);
    EXPECT_EQ (bypass->getValue(), 0.0f);
}

TEST (HostedPlugin, TakesParameterValuesInTheirOwnUnitOrNormalised)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);

    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    // The window case also covers the change of unit in the text: 1000 ms is shown as 1.00 s,
    // while the 400 ms default is shown in milliseconds.
    const Case cases[] = {
        { "min", -20.0f, "-20.0 dB" },
        { "max", -12.0f, "-12.0 dB" },
        { "speed", 12.5f, "12.5 s" },
        { "range",
          9.0f,
          "\xc2\xb1"
          "9.0 dB" },
        { "hold", -55.5f, "-55.5 dB" },
        { "window", 1000.0f, "1.00 s" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // The value goes in as the parameter's own unit and is read back as text from the
        // normalised value, so both directions of the mapping take part.
        ASSERT_TRUE (plugin->setParameter (c.id, c.value));
        auto& parameter = *plugin->findParameter (c.id);
        EXPECT_EQ (parameter.getText (parameter.getValue(), 100), juce::String (juce::CharPointer_UTF8 (c.text)));
    }

    // The middle of the normalised range is 3.0 s for the speed, the same value as its default.
    ASSERT_TRUE (plugin->setParameterNormalised ("speed", 0.5f));
    EXPECT_EQ (plugin->findParameter ("speed")->getText (0.5f, 100), "3.0 s");
    EXPECT_EQ (plugin->findParameter ("speed")->getValue(), 0.5f);

    // An unknown ID is refused with false or null and not with a crash, so callers can test the
    // result.
    EXPECT_FALSE (plugin->setParameter ("gain", 1.0f));
    EXPECT_EQ (plugin->findParameter ("gain"), nullptr);
}

TEST (HostedPlugin, AcceptsStereoAndMonoAndRefusesMonoToStereo)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    auto& instance = plugin->instance();

    // A host negotiates the layout while the plug-in is not processing; while active, JUCE's
    // VST3 host can only check that a layout is a VST3 speaker arrangement at all.
    instance.releaseResources();

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    // Builds a layout with exactly one input and one output bus.
    auto layoutOf = [] (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        return layout;
    };

    EXPECT_TRUE (instance.checkBusesLayoutSupported (layoutOf (stereo, stereo)));
    EXPECT_TRUE (instance.checkBusesLayoutSupported (layoutOf (mono, mono)));
    EXPECT_FALSE (instance.checkBusesLayoutSupported (layoutOf (mono, stereo)));

    // A layout check alone does not show that a mono instance can be prepared, so one is really
    // loaded and dropped at once.
    EXPECT_NE (loadPlugin (1), nullptr);

    juce::String error;
    // Six channels must fail in the loader itself, with a null result and a message that names the
    // refusal.
    EXPECT_EQ (quenvar::hosting::HostedPlugin::load (quenvar::test::builtBundle(), sampleRateHz, blockSize, 6, error),
               nullptr);
    EXPECT_TRUE (error.contains ("refuses")) << error;
}

TEST (HostedPlugin, PassesAudioBitIdenticallyUntilTheDetectorHasWarmedUp)
{
    // With the 400 ms default window the warm-up takes 19200 samples with the gate open, 600
    // sub-blocks of 32. Until then the gain stays at 0 dB, a factor of exactly 1; the sub-block
    // that completes the warm-up already rides, and this loud input makes it turn down.
    constexpr int firstRiddenSample = 599 * 32;

    for (const int numChannels : { 1, 2 })
    {
        SCOPED_TRACE (numChannels);
        auto plugin = loadPlugin (numChannels);
        ASSERT_NE (plugin, nullptr);

        // One second is 48000 samples, well past the expected first change at 599 * 32 = 19168.
        // That sample lies in block 37, which starts at 18944, at offset 224, so the result does
        // not depend on the host's block boundaries.
        const auto input = noise (numChannels, static_cast<int> (sampleRateHz), -6.0f);
        // Equality catches both errors: a gain that moves too early and one that starts late.
        EXPECT_EQ (identicalLeadingSamples (*plugin, input), firstRiddenSample);
    }
}

TEST (HostedPlugin, PassesInputBelowTheHoldThresholdBitIdentically)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);

    // The -70 dB noise lies 20 dB under the default hold threshold of -50 dB. Three seconds are
    // 144000 samples, far beyond the 19200 of the warm-up, so a warm-up still in progress cannot
    // explain the unchanged output.
    const auto input = noise (2, static_cast<int> (3.0 * sampleRateHz), -70.0f);
    EXPECT_EQ (identicalLeadingSamples (*plugin, input), input.getNumSamples());
}

TEST (HostedPlugin, RefusesABundleThatDoesNotLoad)
{
    juce::String error;
    // The message must name the file, so that a user can tell which bundle failed.
    const auto missing =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("no-such-plugin.vst3");
    EXPECT_EQ (quenvar::hosting::HostedPlugin::load (missing, sampleRateHz, blockSize, 2, error), nullptr);
    EXPECT_TRUE (error.contains ("no-such-plugin.vst3")) << error;
}
