// What a host may do to one instance: odd block sizes and rates, buffers that do not match the
// layout, parameters slammed to their ends, reset and bypass toggled every block, and inputs that
// are not music. After each case the instance must still ride a plain signal to its target.

#include "rigs/ProcessorRig.h"
#include "rigs/RiderTestSignals.h"

#include "processor/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace
{
using namespace quenvar;
using namespace quenvar::rig;

constexpr double sineFrequencyHz = 997.0;
constexpr int typicalBlockSize = 512;

// A processor prepared as a host would prepare it, processed through checks that hold after
// every block whatever the host does.
class HostedInstance
{
public:
    explicit HostedInstance (int layoutChannelsToUse) : layoutChannels (layoutChannelsToUse)
    {
        EXPECT_TRUE (setMainLayout (processor, layoutChannels));
        prepare (48000.0);
    }

    void prepare (double newSampleRateHz)
    {
        sampleRateHz = newSampleRateHz;
        processor.prepareToPlay (sampleRateHz, typicalBlockSize);
    }

    // Processes one block and checks: finite in gives finite out, the gain stays finite and inside
    // ±range, and a call without samples or without active channels leaves the gain alone.
    void process (juce::AudioBuffer<float>& buffer)
    {
        const auto inputFinite = allFinite (buffer);
        const auto rangeDb = static_cast<double> (parameterValue (processor, ParameterIds::range));
        const auto gainBeforeDb = gainDb();

        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);

        const auto carriesAudio = buffer.getNumSamples() > 0 &&
                                  juce::jmin (buffer.getNumChannels(), processor.getTotalNumInputChannels()) > 0;
        const auto gainAfterDb = gainDb();

        if (inputFinite)
        {
            EXPECT_TRUE (allFinite (buffer)) << "block " << blocksProcessed;
        }

        EXPECT_TRUE (std::isfinite (gainAfterDb)) << "block " << blocksProcessed;

        if (carriesAudio)
        {
            EXPECT_LE (std::abs (gainAfterDb), rangeDb) << "block " << blocksProcessed;
        }
        else
        {
            EXPECT_EQ (gainAfterDb, gainBeforeDb) << "block " << blocksProcessed;
        }

        for (int channel = processor.getTotalNumInputChannels(); channel < buffer.getNumChannels(); ++channel)
            EXPECT_TRUE (channelIsSilent (buffer, channel)) << "channel " << channel << " has no input";

        ++blocksProcessed;
    }

    // Feeds `seconds` of the source in blocks of blockSize (at least one block), calling
    // beforeBlock with the block index first; stops at the first failed check.
    template <typename BeforeBlock>
    void ride (SineSource& source, double seconds, int blockSize, int bufferChannels, BeforeBlock&& beforeBlock)
    {
        juce::AudioBuffer<float> buffer (bufferChannels, blockSize);
        const auto blocks = juce::jmax (1, static_cast<int> (std::ceil (seconds * sampleRateHz / blockSize)));

        for (int block = 0; block < blocks && ! ::testing::Test::HasFailure(); ++block)
        {
            beforeBlock (block);
            source.fill (buffer);
            process (buffer);
        }
    }

    void ride (SineSource& source, double seconds, int blockSize = typicalBlockSize)
    {
        ride (source, seconds, blockSize, layoutChannels, [] (int) {});
    }

    void ride (double levelDb, double seconds, int blockSize = typicalBlockSize)
    {
        SineSource source (sampleRateHz, sineFrequencyHz, levelDb);
        ride (source, seconds, blockSize);
    }

    // Processes one block in which every sample is the given value.
    void processConstant (float value)
    {
        juce::AudioBuffer<float> buffer (layoutChannels, typicalBlockSize);
        quenvar::test::fillConstant (buffer, value);
        process (buffer);
    }

    // With the default target window, a -30 dB sine ridden quickly must settle in the middle of
    // the window, -19 dB, with a gain of +11 dB.
    void expectRidesNormally()
    {
        setAllParametersToDefaults (processor);
        setParameter (processor, ParameterIds::speed, 0.2f);
        setParameter (processor, ParameterIds::window, 100.0f);

        SineSource source (sampleRateHz, sineFrequencyHz, -30.0);
        ride (source, 4.0);

        EXPECT_NEAR (gainDb(), 11.0, 0.5);
        EXPECT_NEAR (processor.meterInputDb.load(), -30.0f, 0.5f);
        EXPECT_FALSE (processor.meterHolding.load());

        juce::AudioBuffer<float> buffer (layoutChannels, typicalBlockSize);
        source.fill (buffer);
        process (buffer);
        EXPECT_NEAR (levelDb (buffer, layoutChannels), -19.0, 0.6);
    }

    double gainDb() const
    {
        return processor.currentGainDb.load();
    }

    QuenvarProcessor processor;
    const int layoutChannels;
    double sampleRateHz = 48000.0;
    int blocksProcessed = 0;
};

struct MeterSnapshot
{
    explicit MeterSnapshot (const QuenvarProcessor& p)
        : gainDb (p.currentGainDb.load()),
          inputDb (p.meterInputDb.load()),
          outputDb (p.meterOutputDb.load()),
          meterGainDb (p.meterGainDb.load()),
          holding (p.meterHolding.load())
    {
    }

    bool operator== (const MeterSnapshot& other) const
    {
        return gainDb == other.gainDb && inputDb == other.inputDb && outputDb == other.outputDb &&
               meterGainDb == other.meterGainDb && holding == other.holding;
    }

    double gainDb;
    float inputDb, outputDb, meterGainDb;
    bool holding;
};

void ridesInBlocksOf (HostedInstance& instance, int blockSize)
{
    instance.ride (-30.0, 1.0, blockSize);
    EXPECT_GT (instance.gainDb(), 0.5) << "the gain must have started to rise";
}

void ridesAtRate (HostedInstance& instance, double sampleRateHz)
{
    instance.prepare (sampleRateHz);
    instance.ride (-30.0, 1.0);
    EXPECT_GT (instance.gainDb(), 0.5);
}

void keepsTheGainWhenPreparedAgainAtOtherRates (HostedInstance& instance)
{
    for (const auto sampleRateHz : { 44100.0, 8000.0, 384000.0, 96000.0, 48000.0 })
    {
        instance.ride (-30.0, 1.5);
        const auto gainDb = instance.gainDb();
        EXPECT_GT (gainDb, 0.5);

        instance.prepare (sampleRateHz);
        EXPECT_EQ (instance.gainDb(), gainDb) << "prepareToPlay at " << sampleRateHz;

        // The warm-up starts again and holds the gain meanwhile.
        instance.ride (-30.0, 0.05);
        EXPECT_EQ (instance.gainDb(), gainDb) << "warm-up at " << sampleRateHz;
        EXPECT_TRUE (instance.processor.meterHolding.load());
    }
}

void ignoresBlocksWithoutSamples (HostedInstance& instance)
{
    instance.ride (-30.0, 1.0);
    const MeterSnapshot before (instance.processor);

    // A switch of reset is not examined by a call without samples; the next real block sees it.
    setParameter (instance.processor, ParameterIds::reset, 1.0f);
    for (const auto channels : { instance.layoutChannels, 0, 8 })
    {
        juce::AudioBuffer<float> empty (channels, 0);
        instance.process (empty);
        EXPECT_TRUE (MeterSnapshot (instance.processor) == before) << channels << " channels";
    }

    instance.ride (-30.0, 0.0);
    EXPECT_LT (std::abs (instance.gainDb()), 0.1) << "the reset acts on the next block with samples";
    setParameter (instance.processor, ParameterIds::reset, 0.0f);
}

void ignoresBuffersWithoutChannels (HostedInstance& instance)
{
    instance.ride (-30.0, 1.0);
    const MeterSnapshot before (instance.processor);

    juce::AudioBuffer<float> noChannels (0, typicalBlockSize);
    for (int block = 0; block < 100; ++block)
        instance.process (noChannels);

    EXPECT_TRUE (MeterSnapshot (instance.processor) == before);
}

void ridesOnFirstChannelOfAOneChannelBuffer (HostedInstance& instance)
{
    SineSource source (instance.sampleRateHz, sineFrequencyHz, -30.0);
    instance.ride (source, 1.0, typicalBlockSize, 1, [] (int) {});
    EXPECT_GT (instance.gainDb(), 0.5);
}

void silencesChannelsBeyondTheLayout (HostedInstance& instance)
{
    SineSource source (instance.sampleRateHz, sineFrequencyHz, -30.0);
    instance.ride (source, 1.0, typicalBlockSize, 8, [] (int) {});
    EXPECT_GT (instance.gainDb(), 0.5);
}

void survivesEveryParameterAt (HostedInstance& instance, float normalisedEnd)
{
    for (const auto* id : allParameterIds)
        if (juce::String (id) != ParameterIds::reset)
            setNormalisedParameter (instance.processor, id, normalisedEnd);

    for (const auto levelDb : { -10.0, -70.0, -30.0, 0.0 })
        instance.ride (levelDb, 1.0);
}

// Drives the parameters with `valueFor (block, parameterIndex)` before every block, while the
// input level changes every second between loud, quiet and silent.
template <typename NormalisedValueFor>
void survivesParametersChangedEveryBlock (HostedInstance& instance, NormalisedValueFor&& valueFor)
{
    const auto& ids = allParameterIds;
    SineSource source (instance.sampleRateHz, sineFrequencyHz, -20.0);

    for (const auto levelDb : { -20.0, -60.0, -100.0, -3.0 })
    {
        source.setLevelDb (levelDb);
        instance.ride (source,
                       1.0,
                       64,
                       instance.layoutChannels,
                       [&] (int block)
                       {
                           for (size_t index = 0; index < ids.size(); ++index)
                               setNormalisedParameter (instance.processor, ids[index], valueFor (block, index));
                       });
    }
}

void survivesParametersJumpingBetweenTheirEnds (HostedInstance& instance)
{
    juce::Random random (7);
    survivesParametersChangedEveryBlock (instance, [&] (int, size_t) { return random.nextBool() ? 1.0f : 0.0f; });
}

void survivesParametersAtRandomEveryBlock (HostedInstance& instance)
{
    juce::Random random (11);
    survivesParametersChangedEveryBlock (instance, [&] (int, size_t) { return random.nextFloat(); });
}

// Every block that switches reset on starts its ramp from 0 dB: its first sample comes out
// almost unchanged, whatever gain the previous block ended with.
void restartsFromZeroDbOnEveryRisingReset (HostedInstance& instance)
{
    instance.ride (-30.0, 2.0);
    ASSERT_GT (instance.gainDb(), 1.0);

    // Fast enough that the gain climbs well clear of 0 dB between two resets.
    setParameter (instance.processor, ParameterIds::speed, 0.2f);

    SineSource source (instance.sampleRateHz, sineFrequencyHz, -30.0);
    juce::AudioBuffer<float> buffer (instance.layoutChannels, typicalBlockSize);

    for (int block = 0; block < 400 && ! ::testing::Test::HasFailure(); ++block)
    {
        const auto resetOn = block % 2 == 1;
        setParameter (instance.processor, ParameterIds::reset, resetOn ? 1.0f : 0.0f);
        source.fill (buffer);
        // Start each block on a loud sample so that the ratio of the first sample is measurable.
        buffer.setSample (0, 0, 0.5f);
        instance.process (buffer);

        if (resetOn)
        {
            EXPECT_NEAR (buffer.getSample (0, 0), 0.5f, 0.005f) << "block " << block;
        }
        else
        {
            EXPECT_GT (instance.gainDb(), 0.5) << "block " << block;
        }
    }
}

// While bypassed the engine does not run: audio passes unchanged and the gain and meters stand.
void standsStillWhileBypassed (HostedInstance& instance)
{
    SineSource source (instance.sampleRateHz, sineFrequencyHz, -30.0);
    instance.ride (source, 1.0);
    juce::AudioBuffer<float> buffer (instance.layoutChannels, typicalBlockSize);
    juce::MidiBuffer midi;

    for (int block = 0; block < 200 && ! ::testing::Test::HasFailure(); ++block)
    {
        source.fill (buffer);

        if (block % 2 == 0)
        {
            instance.process (buffer);
            continue;
        }

        const juce::AudioBuffer<float> input (buffer);
        const MeterSnapshot before (instance.processor);
        instance.processor.processBlockBypassed (buffer, midi);

        EXPECT_TRUE (MeterSnapshot (instance.processor) == before) << "block " << block;
        for (int channel = 0; channel < instance.layoutChannels; ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_EQ (buffer.getSample (channel, i), input.getSample (channel, i));
    }

    EXPECT_GT (instance.gainDb(), 1.0) << "the gain rides on in the processed blocks";
}

// A sample that is not a finite number reaches the detector: from then on every sub-block is
// held and the gain stands still until the next prepareToPlay.
void holdsAfterNonFiniteInput (HostedInstance& instance, float badSample, int badSampleIndex)
{
    SineSource source (instance.sampleRateHz, sineFrequencyHz, -30.0);
    instance.ride (source, 1.0);

    juce::AudioBuffer<float> buffer (instance.layoutChannels, typicalBlockSize);
    source.fill (buffer);
    buffer.setSample (0, badSampleIndex, badSample);
    instance.process (buffer);
    const auto gainAfterBadSampleDb = instance.gainDb();

    instance.ride (source, 1.0);
    EXPECT_EQ (instance.gainDb(), gainAfterBadSampleDb);
    EXPECT_TRUE (instance.processor.meterHolding.load());

    instance.prepare (instance.sampleRateHz);
}

void holdsAfterABlockOfNaN (HostedInstance& instance)
{
    instance.ride (-30.0, 1.0);
    instance.processConstant (std::numeric_limits<float>::quiet_NaN());
    const auto gainDb = instance.gainDb();
    instance.ride (-30.0, 0.5);
    EXPECT_EQ (instance.gainDb(), gainDb);
    instance.prepare (instance.sampleRateHz);
}

// Denormal input is far below every hold threshold: once the fast level has fallen below it,
// the gain stands still.
void holdsOnDenormalInput (HostedInstance& instance)
{
    instance.ride (-30.0, 1.0);
    const auto denormal = std::numeric_limits<float>::denorm_min() * 1000.0f;
    const auto processDenormals = [&]
    {
        for (int block = 0; block < 100; ++block)
            instance.processConstant (block % 2 == 0 ? denormal : -denormal);
    };

    processDenormals();
    const auto gainDb = instance.gainDb();
    processDenormals();

    EXPECT_EQ (instance.gainDb(), gainDb);
    EXPECT_TRUE (instance.processor.meterHolding.load());
}

void processSquareWave (HostedInstance& instance, int halfPeriodSamples, double seconds)
{
    juce::AudioBuffer<float> buffer (instance.layoutChannels, typicalBlockSize);
    const auto blocks = static_cast<int> (seconds * instance.sampleRateHz / typicalBlockSize);
    long long sampleIndex = 0;

    for (int block = 0; block < blocks && ! ::testing::Test::HasFailure(); ++block)
    {
        for (int i = 0; i < typicalBlockSize; ++i, ++sampleIndex)
            for (int channel = 0; channel < instance.layoutChannels; ++channel)
                buffer.setSample (channel, i, (sampleIndex / halfPeriodSamples) % 2 == 0 ? 1.0f : -1.0f);

        instance.process (buffer);
    }
}

// Full scale is 19 dB above the middle of the default window: the gain cuts to the full range.
void cutsFullScaleSquareWaves (HostedInstance& instance)
{
    setParameter (instance.processor, ParameterIds::speed, 0.2f);

    for (const auto halfPeriodSamples : { 1, 24, 4800 })
        processSquareWave (instance, halfPeriodSamples, 2.0);

    EXPECT_NEAR (instance.gainDb(), -12.0, 0.1);
}

// The largest boost, +30 dB, meeting a full-scale square: the output is loud but finite, and the
// rider pulls the gain back towards 0 dB at once.
void survivesFullScaleAfterTheLargestBoost (HostedInstance& instance)
{
    setParameter (instance.processor, ParameterIds::range, 30.0f);
    setParameter (instance.processor, ParameterIds::min, 0.0f);
    setParameter (instance.processor, ParameterIds::max, 0.0f);
    setParameter (instance.processor, ParameterIds::hold, -90.0f);
    setParameter (instance.processor, ParameterIds::speed, 0.2f);
    instance.ride (-70.0, 6.0);
    EXPECT_GT (instance.gainDb(), 29.0);

    processSquareWave (instance, 24, 1.0);
    EXPECT_LT (instance.gainDb(), 3.0);
}

struct HostCase
{
    std::string name;
    std::function<void (HostedInstance&)> run;
};

void PrintTo (const HostCase& hostCase, std::ostream* stream)
{
    *stream << hostCase.name;
}

std::vector<HostCase> hostCases()
{
    std::vector<HostCase> cases;

    for (const auto blockSize : { 1, 31, 32, 33, 4096, 65536 })
        cases.push_back ({ "BlocksOf" + std::to_string (blockSize) + "Samples",
                           [blockSize] (HostedInstance& i) { ridesInBlocksOf (i, blockSize); } });

    for (const auto rateHz :
         { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000 })
        cases.push_back (
            { "RateOf" + std::to_string (rateHz) + "Hz", [rateHz] (HostedInstance& i) { ridesAtRate (i, rateHz); } });

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto infinity = std::numeric_limits<float>::infinity();

    cases.insert (cases.end(),
                  {
                      { "PreparedAgainAtOtherRates", keepsTheGainWhenPreparedAgainAtOtherRates },
                      { "BlocksWithoutSamples", ignoresBlocksWithoutSamples },
                      { "BuffersWithoutChannels", ignoresBuffersWithoutChannels },
                      { "OneChannelBuffers", ridesOnFirstChannelOfAOneChannelBuffer },
                      { "EightChannelBuffers", silencesChannelsBeyondTheLayout },
                      { "ParametersAtLowerEnds", [] (HostedInstance& i) { survivesEveryParameterAt (i, 0.0f); } },
                      { "ParametersAtUpperEnds", [] (HostedInstance& i) { survivesEveryParameterAt (i, 1.0f); } },
                      { "ParametersJumpBetweenEndsEveryBlock", survivesParametersJumpingBetweenTheirEnds },
                      { "ParametersRandomEveryBlock", survivesParametersAtRandomEveryBlock },
                      { "ResetToggledEveryBlock", restartsFromZeroDbOnEveryRisingReset },
                      { "BypassToggledEveryBlock", standsStillWhileBypassed },
                      { "NaNSample", [nan] (HostedInstance& i) { holdsAfterNonFiniteInput (i, nan, 100); } },
                      { "BlockOfNaN", holdsAfterABlockOfNaN },
                      { "PlusInfinityEndingASubBlock",
                        [infinity] (HostedInstance& i) { holdsAfterNonFiniteInput (i, infinity, 31); } },
                      { "MinusInfinityInsideASubBlock",
                        [infinity] (HostedInstance& i) { holdsAfterNonFiniteInput (i, -infinity, 100); } },
                      { "DenormalInput", holdsOnDenormalInput },
                      { "FullScaleSquareWaves", cutsFullScaleSquareWaves },
                      { "FullScaleAfterTheLargestBoost", survivesFullScaleAfterTheLargestBoost },
                  });

    return cases;
}

class HostAbuse : public ::testing::TestWithParam<std::tuple<HostCase, int>>
{
};

TEST_P (HostAbuse, LeavesAnInstanceThatStillRides)
{
    const auto& [hostCase, layoutChannels] = GetParam();
    HostedInstance instance (layoutChannels);

    hostCase.run (instance);
    ASSERT_FALSE (HasFailure()) << hostCase.name;

    instance.expectRidesNormally();
}

INSTANTIATE_TEST_SUITE_P (EveryCaseMonoAndStereo,
                          HostAbuse,
                          ::testing::Combine (::testing::ValuesIn (hostCases()), ::testing::Values (1, 2)),
                          [] (const auto& testParameter) {
                              return std::get<0> (testParameter.param).name +
                                     (std::get<1> (testParameter.param) == 1 ? "_Mono" : "_Stereo");
                          });

} // namespace
