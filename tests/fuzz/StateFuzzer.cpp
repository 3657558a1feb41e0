// libFuzzer target: any bytes handed to setStateInformation must leave an instance whose values
// are legal, whose audio stays finite, and which saves what it holds in a form that reads back.

#include "rigs/StateTestSupport.h"

#include <cstdlib>
#include <iostream>

namespace
{
struct FuzzedInstance
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    QuenvarProcessor processor;
    QuenvarProcessor reader;
    juce::MemoryBlock knownState;
    juce::Random random { 1 };

    FuzzedInstance()
    {
        processor.prepareToPlay (48000.0, 64);
        quenvar::test::applyValues (processor, { { -31.5f, -12.0f, 5.0f, 9.0f, -61.0f, 777.0f, 0.0f }, -4.5 });
        knownState = quenvar::test::savedState (processor);
    }
};

[[noreturn]] void fail (const char* what, QuenvarProcessor& processor)
{
    std::cerr << what << ": " << quenvar::test::valuesOf (processor) << std::endl;
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static FuzzedInstance instance;
    auto& processor = instance.processor;

    // Every input starts from the same instance, so that a finding replays on its own.
    quenvar::test::restoreState (processor, instance.knownState);
    const auto before = quenvar::test::valuesOf (processor);

    processor.setStateInformation (data, static_cast<int> (size));

    if (quenvar::test::hasBrokenContainerFrame (data, size) && quenvar::test::valuesOf (processor) != before)
        fail ("a block without the container frame changed the instance", processor);

    if (! quenvar::test::holdsLegalValues (processor))
        fail ("a restore left values outside their ranges", processor);

    if (! (std::abs (processor.currentGainDb.load()) <= quenvar::test::parameterValue (processor, "range")))
        fail ("a restore left the gain beyond the Range", processor);

    if (const auto fault = quenvar::test::saveThatDoesNotReadBack (processor, instance.reader))
        fail (fault->c_str(), processor);

    instance.random.setSeed (static_cast<juce::int64> (size));
    if (! quenvar::test::processesFiniteAudio (processor, instance.random, 32))
        fail ("the audio is no longer finite", processor);

    return 0;
}
