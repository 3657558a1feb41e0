#pragma once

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

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState parameters;

    // The meter feed: written by the audio thread at the end of every block, read by the editor.
    std::atomic<float> meterInputDb { -100.0f };
    std::atomic<float> meterOutputDb { -100.0f };
    std::atomic<float> meterGainDb { 0.0f };
    std::atomic<bool> meterHolding { false };

    // The rider's gain; the state methods read and write it while audio may be running.
    std::atomic<double> currentGainDb { 0.0 };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenvarProcessor)
};
