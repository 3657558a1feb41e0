/*
 * Declares the object that the host, the audio thread and the editor share. The editor reaches the
 * parameters and the meter values directly through public members, and the meters, the gain and
 * the parameter values read in a block are atomics, so the audio thread takes no lock to use them.
 * The private part splits one block's work into small steps that processBlock calls in order.
 */
#pragma once

#include "processor/ResetSwitchWatcher.h"
#include "processor/RiderEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class QuenvarProcessor : public juce::AudioProcessor
{
public:
    QuenvarProcessor();

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    using AudioProcessor::processBlock;
    // The using line keeps the base class's double-precision overload visible, which this override
    // would otherwise hide.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    // Saves the gain along with the parameters, so a reopened project carries on from the gain it
    // had reached.
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Must stay declared above rawParameters and resetWatcher: both are built from it, and members
    // are constructed in order of declaration.
    juce::AudioProcessorValueTreeState parameters;

    // The meter feed: written by the audio thread at the end of every block, read by the editor.
    std::atomic<float> meterInputDb { -100.0f };
    std::atomic<float> meterOutputDb { -100.0f };
    std::atomic<float> meterGainDb { 0.0f };
    std::atomic<bool> meterHolding { false };

    // The rider's gain; the state methods read and write it while audio may be running.
    std::atomic<double> currentGainDb { 0.0 };

private:
    // The parameter tree's atomic values, looked up once so that a block reads them without a search.
    struct RawParameters
    {
        explicit RawParameters (juce::AudioProcessorValueTreeState& tree);

        std::atomic<float>& min;
        std::atomic<float>& max;
        std::atomic<float>& speed;
        std::atomic<float>& range;
        std::atomic<float>& hold;
        std::atomic<float>& window;
        std::atomic<float>& reset;
    };

    // The values one block works with, read once at its start so that they stay the same
    // throughout it.
    struct BlockSettings
    {
        quenvar::RiderSettings rider;
        bool resetIsOn;
    };

    static int clearChannelsWithoutInput (juce::AudioBuffer<float>& buffer, int numInputChannels);
    BlockSettings readParameters() const noexcept;
    void applyResetEdge (bool resetIsOn) noexcept;
    void publishMeterFeed (const quenvar::RiderResult& result) noexcept;

    RawParameters rawParameters;
    quenvar::ResetSwitchWatcher resetWatcher;
    quenvar::RiderEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenvarProcessor)
};
