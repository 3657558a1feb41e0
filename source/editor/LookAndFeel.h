#pragma once

#include "editor/QuenvarEditor.h"

// The editor's widgets in the palette's colours, with arc knobs. Everything not overridden here
// keeps LookAndFeel_V4's dark scheme.
class QuenvarEditor::LookAndFeel : public juce::LookAndFeel_V4
{
public:
    LookAndFeel();
    ~LookAndFeel() override;

    // A fixed size, whatever the button's height: the framework's own version scales with it.
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;

    // Reads each knob's arc colour back from the slider's own rotarySliderFillColourId.
    void drawRotarySlider (juce::Graphics& g,
                           int x,
                           int y,
                           int width,
                           int height,
                           float sliderPosProportional,
                           float rotaryStartAngle,
                           float rotaryEndAngle,
                           juce::Slider& slider) override;
};
