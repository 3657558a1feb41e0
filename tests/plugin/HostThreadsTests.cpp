// The two threads of a host at work on one instance: the audio thread processes block after
// block while the message thread opens and closes the editor, lets its timer run, turns the
// knobs, clicks reset and saves and restores the state. Run under ThreadSanitizer, this shows
// that the threads share nothing but atomics and the parameter tree's own locking.

#include "HeadlessX.h"
#include "rigs/ProcessorRig.h"

#include "processor/Parameters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using namespace quenvar;
using namespace quenvar::rig;

constexpr double sampleRateHz = 48000.0;
constexpr int blockSize = 256;

// Processes a -30 dB sine on its own thread until stopped, as a host's audio callback does.
class AudioThread
{
public:
    explicit AudioThread (QuenvarProcessor& processorToRun) : processor (processorToRun), thread ([this] { run(); })
    {
    }

    ~AudioThread()
    {
        stop();
    }

    void stop()
    {
        keepRunning = false;
        if (thread.joinable())
            thread.join();
    }

    int blocksProcessed() const
    {
        return blocks.load();
    }

private:
    void run()
    {
        SineSource source (sampleRateHz, 997.0, -30.0);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        while (keepRunning)
        {
            source.fill (buffer);
            processor.processBlock (buffer, midi);
            blocks.fetch_add (1);
            std::this_thread::yield();
        }
    }

    QuenvarProcessor& processor;
    std::atomic<bool> keepRunning { true };
    std::atomic<int> blocks { 0 };
    std::thread thread;
};

void runMessageLoopFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

template <typename ComponentType>
std::vector<ComponentType*> childrenOfType (juce::Component& parent)
{
    std::vector<ComponentType*> found;
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<ComponentType*> (child))
            found.push_back (typed);
    return found;
}

// A state to restore: every float parameter at a random point of its travel.
juce::MemoryBlock randomState (juce::Random& random, std::vector<float>& values)
{
    QuenvarProcessor donor;
    for (const auto& info : floatParameters)
        setNormalisedParameter (donor, info.id, random.nextFloat());

    values.clear();
    for (const auto* id : allParameterIds)
        values.push_back (parameterValue (donor, id));

    juce::MemoryBlock state;
    donor.getStateInformation (state);
    return state;
}

void expectParameterValues (QuenvarProcessor& processor, const std::vector<float>& values, const char* when)
{
    const auto& ids = allParameterIds;
    for (size_t index = 0; index < ids.size(); ++index)
        EXPECT_EQ (parameterValue (processor, ids[index]), values[index]) << ids[index] << " " << when;
}

TEST (HostThreads, EditorKnobsResetAndStateWhileAudioRuns)
{
    constexpr int editorSessions = 12;
    quenvar::hosting::prepareHeadlessX();
    QuenvarProcessor processor;
    processor.prepareToPlay (sampleRateHz, blockSize);
    juce::Random random (42);
    std::vector<float> restoredValues;

    AudioThread audio (processor);

    for (int session = 0; session < editorSessions && ! HasFailure(); ++session)
    {
        // As a host's wrapper does: it owns the editor and deletes it when the window closes.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        runMessageLoopFor (100);

        const auto sliders = childrenOfType<juce::Slider> (*editor);
        ASSERT_EQ (sliders.size(), 6u);
        for (int turn = 0; turn < 20; ++turn)
            for (auto* slider : sliders)
                slider->setValue (juce::jmap (random.nextDouble(), slider->getMinimum(), slider->getMaximum()),
                                  juce::sendNotificationSync);

        const auto buttons = childrenOfType<juce::TextButton> (*editor);
        ASSERT_EQ (buttons.size(), 1u);
        buttons.front()->triggerClick();
        runMessageLoopFor (50);

        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        EXPECT_GT (saved.getSize(), 0u);

        const auto state = randomState (random, restoredValues);
        processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        expectParameterValues (processor, restoredValues, "right after the restore");

        // The knobs follow the restored values and must not write anything back.
        const auto knobsShowTheRestoredValues = [&]
        {
            for (size_t index = 0; index < sliders.size(); ++index)
                if (std::abs (sliders[index]->getValue() - static_cast<double> (restoredValues[index])) > 1.0e-3)
                    return false;

            return true;
        };

        for (int wait = 0; wait < 500 && ! knobsShowTheRestoredValues(); ++wait)
            runMessageLoopFor (10);

        EXPECT_TRUE (knobsShowTheRestoredValues());
        expectParameterValues (processor, restoredValues, "once the editor has caught up");

        editor.reset();
        runMessageLoopFor (20);
    }

    audio.stop();
    EXPECT_GT (audio.blocksProcessed(), 0);
    expectParameterValues (processor, restoredValues, "after the audio thread stopped");
    EXPECT_LE (std::abs (processor.currentGainDb.load()), static_cast<double> (restoredValues[3]));
}

} // namespace
