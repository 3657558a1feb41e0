// Saving and restoring on the message thread while the audio thread processes. Built and run
// under ThreadSanitizer by scripts/test.sh, which then reports any data race between the two.

#include "rigs/RiderTestSignals.h"
#include "rigs/StateTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace quenvar::test;

TEST (StateConcurrency, SaveAndRestoreWhileTheAudioThreadProcesses)
{
    constexpr int blockSize = 256;
    QuenvarProcessor processor;
    processor.prepareToPlay (sampleRateHz, blockSize);

    // Two states that differ in every value, with reset switched on in one of them so that the
    // restores keep producing reset edges for the audio thread.
    const auto first = storedForm ({ { -31.5f, -12.0f, 0.2f, 9.0f, -61.0f, 150.0f, 0.0f }, -4.5 });
    const auto second = storedForm ({ { -40.0f, -2.0f, 0.5f, 25.0f, -80.0f, 100.0f, 1.0f }, 17.25 });
    QuenvarProcessor source;
    applyValues (source, first);
    const auto firstBlock = savedState (source);
    applyValues (source, second);
    const auto secondBlock = savedState (source);

    std::atomic<bool> keepProcessing { true };
    std::atomic<int> blocksProcessed { 0 };
    std::atomic<bool> outputStayedFinite { true };

    std::thread audioThread (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            NoiseSource noise (-12.0, 7);

            while (keepProcessing.load())
            {
                noise.fill (buffer);
                processor.processBlock (buffer, midi);

                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < blockSize; ++i)
                        if (! std::isfinite (buffer.getSample (channel, i)))
                            outputStayedFinite.store (false);

                blocksProcessed.fetch_add (1);
            }
        });

    // Let the audio run before the first restore, then keep both threads busy together.
    while (blocksProcessed.load() < 10)
        std::this_thread::yield();

    const auto blocksBeforeRestores = blocksProcessed.load();

    for (int round = 0; round < 2000; ++round)
    {
        restoreState (processor, round % 2 == 0 ? firstBlock : secondBlock);

        const auto saved = savedState (processor);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
        EXPECT_TRUE (xml != nullptr && std::isfinite (xml->getDoubleAttribute ("gainDb", std::nan (""))));
        EXPECT_TRUE (holdsLegalValues (processor)) << valuesOf (processor);

        // Leave the loop, not the test: the audio thread must still be stopped and joined below.
        if (HasFailure())
            break;
    }

    const auto blocksDuringRestores = blocksProcessed.load();
    keepProcessing.store (false);
    audioThread.join();

    EXPECT_TRUE (outputStayedFinite.load());
    EXPECT_GT (blocksDuringRestores, blocksBeforeRestores);

    // Once the audio has stopped, a restore is exact again.
    restoreState (processor, secondBlock);
    EXPECT_TRUE (sameAfterSaving (valuesOf (processor), second)) << valuesOf (processor);
}
