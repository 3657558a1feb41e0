/*
 * Gives the editor's widgets their colours once, at construction, and paints rotary knobs from
 * scratch on each call. A knob is built in layers from back to front: the full track, the value's
 * arc over it, the round cap, then the pointer. Both the arc's end and the pointer come from one
 * angle, so they cannot disagree. No state is kept between calls beyond the colours set in the
 * constructor.
 */
#include "editor/LookAndFeel.h"

#include "editor/FontOptions.h"
#include "editor/Palette.h"

QuenvarEditor::LookAndFeel::LookAndFeel()
{
    // The base class has already filled in its own scheme by the time this body runs, so these
    // calls replace single entries of it.
    setColour (juce::TextButton::buttonColourId, Palette::raised);
    setColour (juce::TextButton::buttonOnColourId, Palette::orange.darker (0.2f));
    setColour (juce::TextButton::textColourOffId, Palette::textDim);
    setColour (juce::TextButton::textColourOnId, Palette::background);
    setColour (juce::ComboBox::outlineColourId, Palette::outline);
    setColour (juce::Slider::textBoxTextColourId, Palette::text);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, Palette::textDim);
    setColour (juce::TooltipWindow::backgroundColourId, Palette::raised);
    setColour (juce::TooltipWindow::textColourId, Palette::text);
}

QuenvarEditor::LookAndFeel::~LookAndFeel() = default;

juce::Font QuenvarEditor::LookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return quenvar::fontWithOptions (11.0f, juce::Font::bold);
}

void QuenvarEditor::LookAndFeel::drawRotarySlider (juce::Graphics& g,
                                                   int x,
                                                   int y,
                                                   int width,
                                                   int height,
                                                   float sliderPosProportional,
                                                   float rotaryStartAngle,
                                                   float rotaryEndAngle,
                                                   juce::Slider& slider)
{
    // The inset is 6 pixels a side, and jmax keeps a small knob from a negative size: a width of
    // 10 gives 0, not -2. A 60 by 80 knob leaves 48 by 68, hence radius 24 and arc radius 21; the
    // stroke, 4 wide, then spans 19 to 23 and stays inside the area.
    const juce::Rectangle<float> area { static_cast<float> (x) + 6.0f,
                                        static_cast<float> (y) + 6.0f,
                                        juce::jmax (0.0f, static_cast<float> (width) - 12.0f),
                                        juce::jmax (0.0f, static_cast<float> (height) - 12.0f) };
    const auto radius = juce::jmin (area.getWidth(), area.getHeight()) * 0.5f;
    const auto centre = area.getCentre();
    const auto arcRadius = radius - 3.0f;
    // Linear between the two end angles, in radians clockwise from the top: from 4 to 8, a
    // position of 0.25 gives 5.
    const auto toAngle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    const juce::PathStrokeType arcStroke { 4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };

    juce::Path track;
    track.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (Palette::outline);
    g.strokePath (track, arcStroke);

    // Drawn whether the slider is enabled or not: the value stays readable on a disabled knob.
    juce::Path valueArc;
    valueArc.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, rotaryStartAngle, toAngle, true);
    g.setColour (slider.findColour (juce::Slider::rotarySliderFillColourId));
    g.strokePath (valueArc, arcStroke);

    g.setColour (Palette::raised);
    g.fillEllipse (juce::Rectangle<float> (radius * 1.4f, radius * 1.4f).withCentre (centre));

    // Built standing straight up around the origin, then turned to the value's angle.
    juce::Path pointer;
    // Negative y is up. The pointer runs from 0.68 to 0.32 of the radius, just inside the cap's
    // edge at 0.7, and has to be drawn after the cap, which would cover it.
    pointer.addRoundedRectangle (-2.0f, -0.68f * radius, 4.0f, 0.36f * radius, 2.0f);
    g.setColour (Palette::text);
    // The turn must come before the move: the other way round, the pointer would swing about the
    // component's corner instead of the knob's centre.
    g.fillPath (pointer, juce::AffineTransform::rotation (toAngle).translated (centre));
}
