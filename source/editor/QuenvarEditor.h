#pragma once

#include "editor/LevelHistory.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class QuenvarProcessor;

// The plug-in window: a fixed 770 x 450 panel with the level history, the gain meter and six
// knobs. It polls the processor's meter feed thirty times a second.
class QuenvarEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    class LookAndFeel;

    explicit QuenvarEditor (QuenvarProcessor& processorToEdit);
    ~QuenvarEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The two panels that change from tick to tick, and the only ones the timer repaints.
    static juce::Rectangle<float> historyArea();
    static juce::Rectangle<float> meterArea();

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    void timerCallback() override;

    // Reverse destruction order matters: attachments go before their sliders, and every
    // component goes before the look and feel that draws it.
    QuenvarProcessor& processorRef;
    std::unique_ptr<LookAndFeel> editorLookAndFeel;

    juce::Slider minSlider, maxSlider, speedSlider, rangeSlider, holdSlider, windowSlider;

    juce::Label minLabel { {}, "MIN" };
    juce::Label maxLabel { {}, "MAX" };
    juce::Label speedLabel { {}, "SPEED" };
    juce::Label rangeLabel { {}, "RANGE" };
    juce::Label holdLabel { {}, "HOLD BELOW" };
    juce::Label windowLabel { {}, "WINDOW" };

    juce::TextButton resetButton { "RESET GAIN" };

    // Tips are shown inside the editor, not in windows of their own.
    juce::TooltipWindow tooltipWindow { this, 600 };

    std::unique_ptr<SliderAttachment> minAttachment, maxAttachment, speedAttachment, rangeAttachment, holdAttachment,
        windowAttachment;

    LevelHistory history;

    // Lets the tests drive one refresh tick and read the history without waiting for the timer.
    friend struct QuenvarEditorProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenvarEditor)
};
