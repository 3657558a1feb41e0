#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class QuenvarProcessor;

class QuenvarEditor : public juce::AudioProcessorEditor
{
public:
    explicit QuenvarEditor (QuenvarProcessor&);

    void paint (juce::Graphics& g) override;

private:
    QuenvarProcessor& processorRef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenvarEditor)
};
