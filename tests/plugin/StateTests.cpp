#include "rigs/RiderTestSignals.h"
#include "rigs/StateTestSupport.h"

#include <gtest/gtest.h>

using namespace quenvar::test;

namespace
{
const InstanceValues defaults { { -24.0f, -14.0f, 3.0f, 12.0f, -50.0f, 400.0f, 0.0f }, 0.0 };
// Built on first use, not during static initialisation: a processor made before main() would
// be built before JUCE's own statics are initialised, and LeakSanitizer reports what that loses.
const InstanceValues& moved()
{
    static const auto values = storedForm ({ { -31.5f, -8.2f, 12.34f, 7.5f, -62.5f, 1234.0f, 0.0f }, -4.5 });
    return values;
}

const InstanceValues& extremes()
{
    static const auto values = storedForm ({ { 0.0f, -60.0f, 30.0f, 30.0f, -20.0f, 3000.0f, 1.0f }, 29.75 });
    return values;
}

const InstanceValues& awkward()
{
    static const auto values =
        storedForm ({ { -59.9f, -0.1f, 0.2f, 1.0f, -90.0f, 100.0f, 0.0f }, -0.48731234567890171 });
    return values;
}

// A saved state of `values`, as XML, for tests that alter it before restoring.
std::unique_ptr<juce::XmlElement> savedXmlOf (const InstanceValues& values)
{
    QuenvarProcessor source;
    applyValues (source, values);
    const auto block = savedState (source);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
}

constexpr int blockSize = 512;

void processConstant (QuenvarProcessor& processor, float amplitude, juce::AudioBuffer<float>& buffer)
{
    fillConstant (buffer, amplitude);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}

// Rides a loud constant input with a fast speed until the gain has moved() well below 0 dB.
double rideDown (QuenvarProcessor& processor)
{
    setParameter (processor, "speed", 0.2f);
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (int block = 0; block < 100; ++block)
        processConstant (processor, amplitudeForLevelDb (-8.0), buffer);

    return processor.currentGainDb.load();
}

juce::XmlElement* paramChild (juce::XmlElement& root, const char* id)
{
    for (auto* child : root.getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == id)
            return child;

    return nullptr;
}
} // namespace

TEST (SavedState, FreshInstanceSavesDefaultsAndZeroGainUnderQuenvarRoot)
{
    QuenvarProcessor processor;
    const auto block = savedState (processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    ASSERT_NE (xml, nullptr);

    EXPECT_EQ (xml->getTagName(), "Quenvar");
    ASSERT_EQ (xml->getNumAttributes(), 1);
    EXPECT_EQ (xml->getAttributeName (0), "gainDb");
    EXPECT_EQ (xml->getDoubleAttribute ("gainDb", 99.0), 0.0);

    EXPECT_EQ (xml->getNumChildElements(), 7);
    for (size_t i = 0; i < allParameterIds.size(); ++i)
    {
        auto* param = paramChild (*xml, allParameterIds[i]);
        ASSERT_NE (param, nullptr) << allParameterIds[i];
        EXPECT_FLOAT_EQ (static_cast<float> (param->getDoubleAttribute ("value", 99.0)), defaults.parameterValues[i])
            << allParameterIds[i];
    }
}

TEST (SavedState, RestoreIntoAnotherInstanceReproducesAllEightValues)
{
    for (const auto& values : { defaults, moved(), extremes(), awkward() })
    {
        QuenvarProcessor source;
        applyValues (source, values);
        const auto block = savedState (source);

        // The target starts elsewhere, so that every value has to come from the block.
        QuenvarProcessor target;
        applyValues (target, values == moved() ? extremes() : moved());
        restoreState (target, block);

        EXPECT_TRUE (sameAfterSaving (valuesOf (target), values)) << valuesOf (target) << "\n" << values;
        EXPECT_EQ (savedState (target), block) << values;
    }
}

TEST (SavedState, AFreshInstanceStartsFromTheGainTheRiderHadReached)
{
    QuenvarProcessor source;
    source.prepareToPlay (sampleRateHz, blockSize);
    setParameter (source, "range", 7.5f);
    const auto riddenDb = rideDown (source);
    ASSERT_LT (riddenDb, -4.0);

    const auto block = savedState (source);
    QuenvarProcessor target;
    target.prepareToPlay (sampleRateHz, blockSize);
    restoreState (target, block);

    EXPECT_TRUE (sameAfterSaving (valuesOf (target), valuesOf (source))) << valuesOf (target) << "\n"
                                                                         << valuesOf (source);

    // The target is still warming up, so its gain holds: the first block is scaled by the
    // restored gain throughout, not ramped in from 0 dB.
    juce::AudioBuffer<float> buffer (2, blockSize);
    processConstant (target, 0.25f, buffer);
    const auto expectedGain = juce::Decibels::decibelsToGain (static_cast<float> (riddenDb), -200.0f);
    EXPECT_NEAR (buffer.getSample (0, 0), 0.25f * expectedGain, 1e-5f);
    EXPECT_NEAR (buffer.getSample (1, blockSize - 1), 0.25f * expectedGain, 1e-5f);
}

TEST (SavedState, BlockWithoutGainRestoresParametersAndZeroGain)
{
    auto xml = savedXmlOf (moved());
    xml->removeAttribute ("gainDb");

    QuenvarProcessor target;
    applyValues (target, extremes());
    restoreState (target, containerFor (*xml));

    auto expected = moved();
    expected.gainDb = 0.0;
    EXPECT_EQ (valuesOf (target), expected);
}

// A gain that is not finite must never reach the audio path; from the widest range a saved gain
// within ±30 dB is kept.
TEST (SavedState, RestoredGainIsFiniteAndWithinTheWidestRange)
{
    struct Case
    {
        const char* text;
        double restoredDb;
    };
    const Case cases[] = {
        { "nan", 0.0 },          { "-nan", 0.0 }, { "inf", 0.0 },       { "-inf", 0.0 },    { "1e999", 0.0 },
        { "not a number", 0.0 }, { "", 0.0 },     { "1000", 30.0 },     { "-1000", -30.0 }, { "1e308", 30.0 },
        { "30.25", 30.0 },       { "30", 30.0 },  { "-29.75", -29.75 }, { "20", 20.0 },     { "-4.5", -4.5 },
    };
    ASSERT_EQ (extremes().parameterValues[3], 30.0f);

    for (const auto& c : cases)
    {
        auto xml = savedXmlOf (extremes());
        xml->setAttribute ("gainDb", c.text);

        QuenvarProcessor target;
        applyValues (target, moved());
        restoreState (target, containerFor (*xml));

        auto expected = extremes();
        expected.gainDb = c.restoredDb;
        EXPECT_EQ (valuesOf (target), expected) << "gainDb=\"" << c.text << "\"";
    }
}

// The framework writes a double with 15 to 16 significant digits: a gain saved with more (by hand,
// or damaged) must restore as a value whose own text reads back to it, or the instance would
// save a text that restores to yet another gain. The first is the text with which the state
// fuzzer found this.
TEST (SavedState, AGainTextOfAnyLengthRestoresAsAGainThatSavesAndReadsBackTheSame)
{
    for (const char* text : { "-4.4873123405678903",
                              "8.999999999999999999",
                              "9.9999999999999999",
                              "-0.48731234567890171234",
                              "0.000012345678901234567",
                              "1e-320",
                              "29.999999999999999999",
                              "1.00000000000000011" })
    {
        auto xml = savedXmlOf (extremes());
        xml->setAttribute ("gainDb", text);

        QuenvarProcessor target;
        restoreState (target, containerFor (*xml));
        EXPECT_NEAR (target.currentGainDb.load(), juce::String (text).getDoubleValue(), 1e-13) << text;

        QuenvarProcessor reader;
        const auto fault = saveThatDoesNotReadBack (target, reader);
        EXPECT_FALSE (fault.has_value()) << text << ": " << fault.value_or ("");
    }
}

// The parameter objects would pass a value that is not a number through their range clamps.
TEST (SavedState, ParameterValueThatIsNotFiniteRestoresThatParametersDefault)
{
    for (const auto& start : { extremes(), defaults })
    {
        for (const char* text : { "nan", "inf", "-inf" })
        {
            for (size_t i = 0; i < allParameterIds.size(); ++i)
            {
                auto xml = savedXmlOf (moved());
                paramChild (*xml, allParameterIds[i])->setAttribute ("value", text);

                QuenvarProcessor target;
                applyValues (target, start);
                restoreState (target, containerFor (*xml));

                auto expected = moved();
                expected.parameterValues[i] = defaults.parameterValues[i];
                EXPECT_EQ (valuesOf (target), expected) << allParameterIds[i] << "=\"" << text << "\"";

                // The next save writes the default, not the unreadable text.
                const auto resaved = savedState (target);
                const auto resavedXml =
                    juce::AudioProcessor::getXmlFromBinary (resaved.getData(), static_cast<int> (resaved.getSize()));
                EXPECT_EQ (static_cast<float> (
                               paramChild (*resavedXml, allParameterIds[i])->getDoubleAttribute ("value", 99.0)),
                           defaults.parameterValues[i])
                    << allParameterIds[i];
            }
        }
    }
}

// A restored gain lies within ± the Range that the same restore leaves, so no block can put more
// than Range of gain on the output, not even the first ramp after the restore.
TEST (SavedState, RestoredGainIsLimitedToTheRestoredRange)
{
    struct Case
    {
        const char* what;
        std::vector<const char*> rangeEntries; // values of the block's "range" entries; nullptr: no value
        const char* gainText;
        float restoredRangeDb;
        double restoredGainDb;
    };
    const Case cases[] = {
        { "a huge gain", { "8.5" }, "1e300", 8.5f, 8.5 },
        { "a huge cut", { "8.5" }, "-1e300", 8.5f, -8.5 },
        { "beyond the range", { "8.5" }, "20", 8.5f, 8.5 },
        { "within the range", { "8.5" }, "-3.25", 8.5f, -3.25 },
        { "at the range", { "8.5" }, "-8.5", 8.5f, -8.5 },
        { "no range entry: the default", {}, "20", 12.0f, 12.0 },
        { "a range entry without a value: the default", { nullptr }, "-20", 12.0f, -12.0 },
        { "a range that is not a number: the default", { "nan" }, "20", 12.0f, 12.0 },
        { "a range above its end", { "100" }, "25", 30.0f, 25.0 },
        { "a range below its start", { "-5" }, "25", 1.0f, 1.0 },
        { "a range off its steps", { "8.7" }, "20", 8.5f, 8.5 },
        { "two range entries: the last", { "3", "9" }, "20", 9.0f, 9.0 },
    };

    const auto inputAmplitude = static_cast<float> (amplitudeForLevelDb (-15.0));

    for (const auto& c : cases)
    {
        auto xml = savedXmlOf (defaults);
        xml->setAttribute ("gainDb", c.gainText);
        xml->removeChildElement (paramChild (*xml, "range"), true);

        for (const auto* rangeDb : c.rangeEntries)
        {
            auto* entry = xml->createNewChildElement ("PARAM");
            entry->setAttribute ("id", "range");
            if (rangeDb != nullptr)
                entry->setAttribute ("value", rangeDb);
        }

        QuenvarProcessor target;
        target.prepareToPlay (sampleRateHz, blockSize);
        setParameter (target, "range", 4.0f);
        restoreState (target, containerFor (*xml));
        EXPECT_EQ (parameterValue (target, "range"), c.restoredRangeDb) << c.what;
        EXPECT_EQ (target.currentGainDb.load(), c.restoredGainDb) << c.what;

        juce::AudioBuffer<float> buffer (2, blockSize);
        processConstant (target, inputAmplitude, buffer);

        const auto largestGain = juce::Decibels::decibelsToGain (c.restoredRangeDb);
        for (int i = 0; i < blockSize; ++i)
        {
            const auto gain = buffer.getSample (0, i) / inputAmplitude;
            ASSERT_TRUE (std::isfinite (gain) && gain <= largestGain * 1.0001f)
                << c.what << ", sample " << i << ": " << gain;
        }
    }
}

// A restored reset switch acts like one the host turned: it resets when it was off before.
TEST (SavedState, RestoredResetOnResetsTheNextBlockOnlyWhenResetWasOff)
{
    auto savedWithResetOn = moved();
    savedWithResetOn.parameterValues[6] = 1.0f;
    savedWithResetOn.gainDb = 7.0;
    const auto block = containerFor (*savedXmlOf (savedWithResetOn));

    for (const auto resetWasOn : { false, true })
    {
        QuenvarProcessor target;
        target.prepareToPlay (sampleRateHz, blockSize);
        setParameter (target, "reset", resetWasOn ? 1.0f : 0.0f);
        juce::AudioBuffer<float> buffer (2, blockSize);
        processConstant (target, 0.1f, buffer);

        restoreState (target, block);
        EXPECT_EQ (target.parameters.getRawParameterValue ("reset")->load(), 1.0f);
        EXPECT_EQ (target.currentGainDb.load(), 7.0);

        // Still warming up, so the gain holds wherever the block starts it.
        processConstant (target, 0.1f, buffer);
        EXPECT_EQ (target.currentGainDb.load(), resetWasOn ? 7.0 : 0.0) << "reset was on: " << resetWasOn;
        EXPECT_NEAR (buffer.getSample (0, 0), resetWasOn ? 0.1f * juce::Decibels::decibelsToGain (7.0f) : 0.1f, 1e-5f);
    }
}

// Only the switch a block reads counts: restores that turn reset on and off again between two
// blocks leave no reset behind, and the gain of the last restore stays.
TEST (SavedState, RestoresBetweenBlocksLeaveNoResetBehind)
{
    const auto stateWith = [] (float reset, double gainDb)
    {
        auto values = moved();
        values.parameterValues[6] = reset;
        values.gainDb = gainDb;
        return containerFor (*savedXmlOf (values));
    };

    struct Case
    {
        float resetInLastBlock;
        float firstRestoredReset;
        float lastRestoredReset;
    };
    const Case cases[] = {
        { 0.0f, 1.0f, 0.0f }, // on, then off again before the block
        { 1.0f, 0.0f, 1.0f }, // held on: off, then on again before the block
    };

    for (const auto& c : cases)
    {
        QuenvarProcessor target;
        target.prepareToPlay (sampleRateHz, blockSize);
        setParameter (target, "reset", c.resetInLastBlock);
        juce::AudioBuffer<float> buffer (2, blockSize);
        processConstant (target, 0.1f, buffer);

        restoreState (target, stateWith (c.firstRestoredReset, 3.0));
        restoreState (target, stateWith (c.lastRestoredReset, 5.0));
        processConstant (target, 0.1f, buffer);
        EXPECT_EQ (target.currentGainDb.load(), 5.0) << "reset in the last block: " << c.resetInLastBlock;
    }
}
