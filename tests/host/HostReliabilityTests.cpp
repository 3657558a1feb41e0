// The built bundle under a host's load: many instances at once, a hundred load and release
// cycles, and the wrapper's bypass switched while the rider runs.

#include "rigs/BuiltBundle.h"
#include "QuenvarHost.h"

#include "processor/Parameters.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace
{
using quenvar::hosting::HostedPlugin;
namespace ids = quenvar::ParameterIds;

constexpr double sampleRateHz = 48000.0;
constexpr int blockSize = 512;
constexpr int stereo = 2;

std::unique_ptr<HostedPlugin> loadStereo()
{
    juce::String error;
    auto plugin = HostedPlugin::load (quenvar::test::builtBundle(), sampleRateHz, blockSize, stereo, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

// The gains applied to the first and the last sample of a block.
struct AppliedGain
{
    double firstDb;
    double lastDb;
};

// A constant input: the gain the plug-in applies can be read off every output sample.
class ConstantInput
{
public:
    explicit ConstantInput (double levelDb) : value (static_cast<float> (std::pow (10.0, levelDb / 20.0)))
    {
    }

    AppliedGain process (HostedPlugin& plugin)
    {
        fill();
        plugin.process (buffer);
        return { gainDbOf (buffer.getSample (0, 0)), gainDbOf (buffer.getSample (0, blockSize - 1)) };
    }

    AppliedGain processFor (HostedPlugin& plugin, double seconds)
    {
        AppliedGain gain {};
        for (int block = 0; block < static_cast<int> (seconds * sampleRateHz / blockSize); ++block)
            gain = process (plugin);
        return gain;
    }

    // True when the last block came out exactly as it went in.
    bool passedUnchanged() const
    {
        for (int channel = 0; channel < stereo; ++channel)
            for (int i = 0; i < blockSize; ++i)
                if (buffer.getSample (channel, i) != value)
                    return false;
        return true;
    }

private:
    void fill()
    {
        for (int channel = 0; channel < stereo; ++channel)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), value, blockSize);
    }

    double gainDbOf (float sample) const
    {
        return 20.0 * std::log10 (static_cast<double> (sample / value));
    }

    float value;
    juce::AudioBuffer<float> buffer { stereo, blockSize };
};

// Quick settings, so that a few seconds of input bring the gain to where it settles.
void rideQuickly (HostedPlugin& plugin)
{
    EXPECT_TRUE (plugin.setParameter (ids::speed, 0.2f));
    EXPECT_TRUE (plugin.setParameter (ids::window, 100.0f));
}

// Each instance gets its own target, its own input level and so its own settled gain, from a
// cut of 5 dB to a boost of 27 dB.
struct InstanceSetting
{
    explicit InstanceSetting (size_t index)
        : minDb (-30.0f + static_cast<float> (index % 8)),
          inputLevelDb (-20.0 - 0.4 * static_cast<double> (index)),
          settledGainDb (static_cast<double> (minDb) + 5.0 - inputLevelDb)
    {
    }

    float minDb;
    double inputLevelDb;
    double settledGainDb;
};

TEST (ManyHostedInstances, SixtyFourRideTheirOwnSignalsWithTheirOwnGainsAndStates)
{
    constexpr size_t instanceCount = 64;
    std::vector<std::unique_ptr<HostedPlugin>> plugins;
    std::vector<InstanceSetting> settings;
    std::vector<ConstantInput> inputs;

    for (size_t index = 0; index < instanceCount; ++index)
    {
        plugins.push_back (loadStereo());
        ASSERT_NE (plugins.back(), nullptr);
        settings.emplace_back (index);
        inputs.emplace_back (settings.back().inputLevelDb);

        auto& plugin = *plugins.back();
        rideQuickly (plugin);
        EXPECT_TRUE (plugin.setParameter (ids::range, 30.0f));
        EXPECT_TRUE (plugin.setParameter (ids::min, settings.back().minDb));
        EXPECT_TRUE (plugin.setParameter (ids::max, settings.back().minDb + 10.0f));
    }

    // Interleaved, as a host runs the tracks of one project block by block.
    std::vector<AppliedGain> gains (instanceCount);
    for (int block = 0; block < static_cast<int> (4.0 * sampleRateHz / blockSize); ++block)
        for (size_t index = 0; index < instanceCount; ++index)
            gains[index] = inputs[index].process (*plugins[index]);

    for (size_t index = 0; index < instanceCount; ++index)
        EXPECT_NEAR (gains[index].lastDb, settings[index].settledGainDb, 0.3) << "instance " << index;

    // A reset of one instance snaps only its own gain back to 0 dB.
    constexpr size_t resetIndex = 17;
    ASSERT_TRUE (plugins[resetIndex]->setParameterNormalised (ids::reset, 1.0f));

    for (size_t index = 0; index < instanceCount; ++index)
    {
        const auto before = gains[index].lastDb;
        const auto after = inputs[index].process (*plugins[index]).firstDb;
        EXPECT_NEAR (after, index == resetIndex ? 0.0 : before, 0.05) << "instance " << index;
    }

    // The state of one instance restored into another carries its settings and its gain there
    // and nowhere else.
    const auto stateOfFirst = plugins[0]->getState();
    const auto thirdMinBefore = plugins[2]->findParameter (ids::min)->getValue();
    const auto thirdGainDb = inputs[2].process (*plugins[2]).lastDb;
    plugins[1]->setState (stateOfFirst);

    EXPECT_EQ (plugins[1]->findParameter (ids::min)->getValue(), plugins[0]->findParameter (ids::min)->getValue());
    EXPECT_NE (plugins[1]->findParameter (ids::min)->getValue(), thirdMinBefore);
    EXPECT_NEAR (inputs[1].process (*plugins[1]).firstDb, settings[0].settledGainDb, 0.05);
    EXPECT_EQ (plugins[2]->findParameter (ids::min)->getValue(), thirdMinBefore);
    EXPECT_NEAR (inputs[2].process (*plugins[2]).firstDb, thirdGainDb, 0.05);
}

// Resident memory of this process, from the kernel's page count.
std::int64_t residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    std::int64_t totalPages = 0, residentPages = 0;
    statm >> totalPages >> residentPages;
    return residentPages * sysconf (_SC_PAGESIZE);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool freedMemoryIsHeldBack = true;
#elif defined(__has_feature)
constexpr bool freedMemoryIsHeldBack = __has_feature (address_sanitizer);
#else
constexpr bool freedMemoryIsHeldBack = false;
#endif

TEST (HostedLifecycle, AHundredLoadProcessReleaseCyclesKeepResidentMemoryFlat)
{
    constexpr int cycles = 100;
    constexpr int settledAfterCycles = 10;
    std::int64_t settledBytes = 0;

    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        auto plugin = loadStereo();
        ASSERT_NE (plugin, nullptr) << "cycle " << cycle;
        rideQuickly (*plugin);

        ConstantInput input (-30.0);
        const auto gain = input.processFor (*plugin, 0.5);
        ASSERT_GT (gain.lastDb, 1.0) << "cycle " << cycle << ": the instance rides";

        plugin.reset();

        if (cycle + 1 == settledAfterCycles)
            settledBytes = residentBytes();
    }

    // AddressSanitizer keeps freed memory in quarantine, resident on purpose; its leak checker
    // covers that build instead.
    if (! freedMemoryIsHeldBack)
    {
        EXPECT_LT (residentBytes() - settledBytes, 2 * 1024 * 1024)
            << "resident memory grew over " << cycles - settledAfterCycles << " cycles";
    }
}

// While the wrapper's bypass is on, the rider does not run: the audio passes untouched, and when
// the bypass goes off the gain carries on from where it stood.
TEST (HostedBypass, SwitchedEveryBlockPassesAudioAndResumesTheGainWhereItStood)
{
    auto plugin = loadStereo();
    ASSERT_NE (plugin, nullptr);
    auto* bypass = plugin->instance().getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    rideQuickly (*plugin);

    ConstantInput input (-30.0);
    auto lastProcessed = input.processFor (*plugin, 0.5);
    const auto gainBeforeDb = lastProcessed.lastDb;
    ASSERT_GT (gainBeforeDb, 1.0);

    for (int block = 0; block < 100; ++block)
    {
        const auto bypassed = block % 2 == 0;
        bypass->setValue (bypassed ? 1.0f : 0.0f);
        const auto gain = input.process (*plugin);

        if (bypassed)
        {
            EXPECT_TRUE (input.passedUnchanged()) << "block " << block;
            continue;
        }

        EXPECT_NEAR (gain.firstDb, lastProcessed.lastDb, 0.05) << "block " << block;
        lastProcessed = gain;
    }

    EXPECT_GT (lastProcessed.lastDb, gainBeforeDb + 1.0) << "the processed blocks ride on";
}

} // namespace
