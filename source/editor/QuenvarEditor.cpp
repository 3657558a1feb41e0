/*
 * Draws the plug-in window and ties its knobs and reset button to the processor's parameters. Data
 * comes in by two routes: on each tick the timer copies the processor's atomic meter values into
 * the history, while paint reads the target window and the gain range from the sliders, which the
 * attachments keep in step with the parameters. The constructor adds and styles the children
 * first, then attaches them, and sets the size and starts the timer last. Positions are fixed
 * pixels repeated in resized and paint, so moving a knob or a panel means changing both.
 */
#include "editor/QuenvarEditor.h"

#include "editor/FontOptions.h"
#include "editor/LookAndFeel.h"
#include "editor/Palette.h"
#include "editor/ReadoutText.h"
#include "processor/Parameters.h"
#include "processor/QuenvarProcessor.h"

#include <cmath>

namespace
{
constexpr int editorWidth = 770;
constexpr int editorHeight = 450;
constexpr int refreshRateHz = 30;

// The graph inside the history panel, and the level scale that maps 0 dB to its top edge and
// -60 dB to its bottom edge.
const juce::Rectangle<float> plotArea { 48.0f, 76.0f, 554.0f, 170.0f };
constexpr float plotTopDb = 0.0f;
constexpr float plotBottomDb = -60.0f;

// Levels beyond the scale are pinned to its nearer edge, so a trace stays inside the plot. Since y
// grows downwards, the height is subtracted from the bottom: -24 dB lies 36/60 of the way up, at
// 246 - 170 * 0.6 = 144.
float dbToY (float levelDb)
{
    const auto clampedDb = juce::jlimit (plotBottomDb, plotTopDb, levelDb);
    return plotArea.getBottom() - plotArea.getHeight() * (clampedDb - plotBottomDb) / (plotTopDb - plotBottomDb);
}

// The gain bar's track; its middle is 0 dB, its ends are plus and minus the range.
const juce::Rectangle<float> gainMeterTrack { 685.0f, 78.0f, 18.0f, 110.0f };

// Every component below the editor is clicked with the mouse only: none takes keyboard focus.
void disableKeyboardFocus (juce::Component& component)
{
    // Both calls are needed: a click on a component that does not want the focus may still hand it
    // to a parent.
    component.setWantsKeyboardFocus (false);
    component.setMouseClickGrabsKeyboardFocus (false);

    // The recursion also reaches children that JUCE makes itself, such as a slider's text box.
    for (auto* child : component.getChildren())
        disableKeyboardFocus (*child);
}

// Exactly 0 dB counts as a boost, which agrees with the "+" that gainText puts in front of it.
juce::Colour gainColour (float gainDb)
{
    return gainDb >= 0.0f ? Palette::orange : Palette::purple;
}
} // namespace

QuenvarEditor::QuenvarEditor (QuenvarProcessor& processorToEdit)
    : AudioProcessorEditor (processorToEdit),
      processorRef (processorToEdit),
      editorLookAndFeel (std::make_unique<LookAndFeel>())
{
    // The children inherit this through their parent. The editor's component base keeps only a
    // pointer and does not own the object.
    setLookAndFeel (editorLookAndFeel.get());

    // One row per knob. The references point at the editor's own members, so the loops below fill
    // those in, and the table itself can go when the constructor returns.
    struct Control
    {
        juce::Slider& slider;
        juce::Label& caption;
        std::unique_ptr<SliderAttachment>& attachment;
        const char* parameterId;
        juce::Colour arcColour;
        const char* tooltip;
        bool changesPaintedWindow; // the painting reads its value
    };

    const Control controls[] = {
        { minSlider,
          minLabel,
          minAttachment,
          quenvar::ParameterIds::min,
          Palette::cyan,
          "Lowest output level (RMS) you want. Below this, Quenvar turns the gain up",
          true },
        { maxSlider,
          maxLabel,
          maxAttachment,
          quenvar::ParameterIds::max,
          Palette::cyan,
          "Highest output level (RMS) you want. Above this, Quenvar turns the gain down. "
          "It aims for halfway between Min and Max",
          true },
        { speedSlider,
          speedLabel,
          speedAttachment,
          quenvar::ParameterIds::speed,
          Palette::green,
          "How long it takes to correct the level. Short = reacts quickly, long = gentle, slow riding",
          false },
        { rangeSlider,
          rangeLabel,
          rangeAttachment,
          quenvar::ParameterIds::range,
          Palette::orange,
          "The most it will ever boost or cut",
          true },
        { holdSlider,
          holdLabel,
          holdAttachment,
          quenvar::ParameterIds::hold,
          Palette::purple,
          "Below this input level (silence, breakdowns) the gain freezes instead of turning up the noise",
          true },
        { windowSlider,
          windowLabel,
          windowAttachment,
          quenvar::ParameterIds::window,
          Palette::grey.brighter (0.4f),
          "How long the level is averaged over. Keep at 300 ms or more for sub bass",
          false },
    };

    for (const auto& control : controls)
    {
        control.slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        // The false is the read-only flag, so the text box is left editable.
        control.slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 90, 20);
        addAndMakeVisible (control.slider);
    }

    for (const auto& control : controls)
        control.slider.setColour (juce::Slider::rotarySliderFillColourId, control.arcColour);

    for (const auto& control : controls)
        control.slider.setTooltip (control.tooltip);

    for (const auto& control : controls)
    {
        control.caption.setFont (quenvar::fontWithOptions (10.5f, juce::Font::bold));
        control.caption.setJustificationType (juce::Justification::centred);
        addAndMakeVisible (control.caption);
    }

    resetButton.setTooltip ("Snap the gain back to 0 dB and let it settle again");
    resetButton.onClick = [this]
    {
        // One host gesture that switches the parameter on and straight back off; the engine
        // reacts to the switch from off to on.
        if (auto* reset = processorRef.parameters.getParameter (quenvar::ParameterIds::reset))
        {
            // Both values can arrive between two audio blocks, and a block that reads the
            // parameter then finds it off before and after. The processor therefore asks its reset
            // watcher as well as comparing the blocks.
            reset->beginChangeGesture();
            reset->setValueNotifyingHost (1.0f);
            reset->setValueNotifyingHost (0.0f);
            reset->endChangeGesture();
        }
    };
    addAndMakeVisible (resetButton);

    // An attachment gives its slider the parameter's range, text conversion and current value, so
    // paint has real values to read from here on.
    for (const auto& control : controls)
        control.attachment =
            std::make_unique<SliderAttachment> (processorRef.parameters, control.parameterId, control.slider);

    // Host automation moves the slider through its attachment and so ends up here too. The whole
    // window is repainted because the MIN and MAX marks reach from x = 604 to 634, while the
    // timer's history region stops at 614.
    for (const auto& control : controls)
        if (control.changesPaintedWindow)
            control.slider.onValueChange = [this] { repaint(); };

    // Walks the children that exist at this moment, so it has to come after every
    // addAndMakeVisible above.
    disableKeyboardFocus (*this);

    setResizable (false, false);
    // Calls resized straight away, which lays out the children added above.
    setSize (editorWidth, editorHeight);
    startTimerHz (refreshRateHz);
}

QuenvarEditor::~QuenvarEditor()
{
    // The base class is destroyed after the members, so its pointer to the look and feel has to be
    // cleared while that object still exists.
    setLookAndFeel (nullptr);
}

// Must keep enclosing the plot (x 48 to 602, y 76 to 246) and the readouts above it, or a timer
// repaint would leave stale pixels outside it.
juce::Rectangle<float> QuenvarEditor::historyArea()
{
    return { 20.0f, 50.0f, 590.0f, 210.0f };
}

juce::Rectangle<float> QuenvarEditor::meterArea()
{
    return { 634.0f, 50.0f, 120.0f, 210.0f };
}

void QuenvarEditor::resized()
{
    // Three pairs of captioned knobs, 250 apart; within a pair the second starts 116 further.
    juce::Label* const captions[] = { &minLabel, &maxLabel, &speedLabel, &rangeLabel, &holdLabel, &windowLabel };
    // Same order as the captions, because one index places a caption and its knob.
    juce::Slider* const knobs[] = { &minSlider, &maxSlider, &speedSlider, &rangeSlider, &holdSlider, &windowSlider };

    for (int i = 0; i < 6; ++i)
    {
        // i / 2 picks the pair and i % 2 the place within it. Range has i = 3, so its caption
        // starts at 20 + 250 + 116 = 386 and its knob at 390.
        const auto captionX = 20 + (i / 2) * 250 + (i % 2) * 116;
        captions[i]->setBounds (captionX, 312, 110, 14);
        knobs[i]->setBounds (captionX + 4, 326, 102, 104);
    }

    // Sits inside the gain panel, below the gain readout that ends at y = 214.
    resetButton.setBounds (644, 228, 100, 22);
}

void QuenvarEditor::timerCallback()
{
    // The four values are separate atomics, so one tick can mix two neighbouring blocks; only the
    // display sees that. The holding flag is kept as the latest state, not as a trace.
    history.holding = processorRef.meterHolding.load();
    const auto inputDb = processorRef.meterInputDb.load();
    const auto outputDb = processorRef.meterOutputDb.load();
    const auto gainDb = processorRef.meterGainDb.load();
    history.push (inputDb, outputDb, gainDb);

    // The margin takes in the outline, half of whose stroke falls outside the rectangle.
    repaint (historyArea().expanded (4.0f).toNearestInt());
    repaint (meterArea().expanded (4.0f).toNearestInt());
}

// Paints from back to front, so the order of the calls decides what covers what. A timer tick runs
// all of it as well, with the drawing clipped to the regions it marked.
void QuenvarEditor::paint (juce::Graphics& g)
{
    using juce::Justification;
    const auto bold = juce::Font::bold;
    const auto plain = juce::Font::plain;

    g.fillAll (Palette::background);

    g.setColour (Palette::text);
    g.setFont (quenvar::fontWithOptions (20.0f, bold));
    g.drawText ("Quenvar", juce::Rectangle<int> (20, 12, 200, 26), Justification::centredLeft, true);
    g.setColour (Palette::textDim);
    g.setFont (quenvar::fontWithOptions (11.0f, plain));
    g.drawText ("auto volume rider", juce::Rectangle<int> (118, 14, 200, 24), Justification::centredLeft, true);
    g.drawText ("Morwain", juce::Rectangle<int> (getWidth() - 220, 12, 200, 26), Justification::centredRight, true);

    const auto minDb = static_cast<float> (minSlider.getValue());
    const auto maxDb = static_cast<float> (maxSlider.getValue());
    // Min and Max are independent knobs and can be set crosswise. Sorting them keeps the band's
    // height from going negative; -14 and -24 give a band from -24 to -14 and a target of -19 in
    // either order.
    const auto highDb = juce::jmax (minDb, maxDb);
    const auto lowDb = juce::jmin (minDb, maxDb);
    const auto targetDb = (minDb + maxDb) * 0.5f;

    g.setColour (Palette::panel);
    g.fillRoundedRectangle (historyArea(), 6.0f);

    g.setFont (quenvar::fontWithOptions (9.5f, plain));
    for (int db = 0; db >= -60; db -= 12)
    {
        // Six lines, 12 dB or 34 pixels apart, from y = 76 down to y = 246.
        const auto y = dbToY (static_cast<float> (db));
        g.setColour (Palette::grid);
        g.drawHorizontalLine (juce::roundToInt (y), plotArea.getX(), plotArea.getRight());
        g.setColour (Palette::textDim);
        g.drawText (juce::String (db),
                    juce::Rectangle<float> (22.0f, y - 6.0f, 30.0f, 12.0f),
                    Justification::centredRight,
                    true);
    }

    const auto highY = dbToY (highDb);
    const auto lowY = dbToY (lowDb);
    g.setColour (Palette::cyan.withAlpha (0.13f));
    g.fillRect (juce::Rectangle<float> (plotArea.getX(), highY, plotArea.getWidth(), lowY - highY));
    g.setColour (Palette::cyan.withAlpha (0.6f));
    g.drawHorizontalLine (juce::roundToInt (highY), plotArea.getX(), plotArea.getRight());
    g.drawHorizontalLine (juce::roundToInt (lowY), plotArea.getX(), plotArea.getRight());

    juce::Path targetLine;
    targetLine.startNewSubPath (plotArea.getX(), dbToY (targetDb));
    targetLine.lineTo (plotArea.getRight(), dbToY (targetDb));
    juce::Path dashedTargetLine;
    const float dashLengths[] = { 5.0f, 4.0f };
    juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
        .createDashedStroke (dashedTargetLine, targetLine, dashLengths, 2, juce::AffineTransform());
    g.setColour (Palette::cyan.withAlpha (0.9f));
    // createDashedStroke produces the outlines of the dashes, so the result is filled, not
    // stroked. Its argument 2 is the number of entries in dashLengths and has to change with that
    // array.
    g.fillPath (dashedTargetLine);

    g.setFont (quenvar::fontWithOptions (9.5f, bold));
    g.setColour (Palette::cyan);
    g.drawText ("MAX", juce::Rectangle<float> (604.0f, highY - 6.0f, 30.0f, 12.0f), Justification::centredLeft, true);
    g.drawText ("MIN", juce::Rectangle<float> (604.0f, lowY - 6.0f, 30.0f, 12.0f), Justification::centredLeft, true);

    // The newest entry sits on the plot's right edge; a full ring spans the plot exactly.
    const auto drawTrace = [&g, this] (const LevelHistory::Series& series, juce::Colour colour, float thickness)
    {
        // A single point makes no line, so nothing is drawn until the second tick.
        const auto n = history.count;
        if (n < 2)
            return;

        // A full ring of capacity points has capacity - 1 gaps between them.
        const auto step = plotArea.getWidth() / static_cast<float> (LevelHistory::capacity - 1);
        juce::Path trace;
        for (int k = 0; k < n; ++k)
        {
            // Counted back from the right edge: k = n - 1 gives an offset of 0. A ring that is
            // still filling therefore grows leftwards from that edge.
            const auto x = plotArea.getRight() - static_cast<float> (n - 1 - k) * step;
            // Goes through the slots by age instead of by index, so the line does not jump where
            // the ring wraps round.
            const auto y = dbToY (series[history.slotOfOldest (k)]);
            if (k == 0)
                trace.startNewSubPath (x, y);
            else
                trace.lineTo (x, y);
        }

        g.setColour (colour);
        g.strokePath (trace,
                      juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded),
                      juce::AffineTransform());
    };
    // Input goes first so that the thicker output trace stays on top where they cross.
    drawTrace (history.input, Palette::grey, 1.3f);
    drawTrace (history.output, Palette::green, 2.0f);

    g.setFont (quenvar::fontWithOptions (10.5f, bold));
    g.setColour (Palette::grey);
    g.drawText ("IN  " + quenvar::levelText (history.latestInputDb),
                juce::Rectangle<float> (54.0f, 54.0f, 120.0f, 14.0f),
                Justification::centredLeft,
                true);
    g.setColour (Palette::green);
    g.drawText ("OUT  " + quenvar::levelText (history.latestOutputDb),
                juce::Rectangle<float> (168.0f, 54.0f, 120.0f, 14.0f),
                Justification::centredLeft,
                true);
    g.setColour (Palette::cyan);
    g.drawText ("TARGET  " + quenvar::oneDecimalText (targetDb) + " dB RMS",
                juce::Rectangle<float> (288.0f, 54.0f, 160.0f, 14.0f),
                Justification::centredLeft,
                true);
    if (history.holding)
    {
        g.setColour (Palette::purple);
        g.drawText ("HOLDING", juce::Rectangle<float> (512.0f, 54.0f, 86.0f, 14.0f), Justification::centredRight, true);
    }

    // Drawn after the fill and the traces so that nothing in the panel covers it.
    g.setColour (Palette::outline);
    g.drawRoundedRectangle (historyArea(), 6.0f, 1.0f);

    g.setColour (Palette::panel);
    g.fillRoundedRectangle (meterArea(), 6.0f);
    g.setColour (Palette::textDim);
    g.setFont (quenvar::fontWithOptions (11.0f, bold));
    g.drawText ("GAIN", juce::Rectangle<float> (634.0f, 50.0f, 120.0f, 22.0f), Justification::centred, true);

    // The bar grows up from the track's middle for a boost and down for a cut; plus or minus the
    // range reaches the track's ends.
    const auto rangeDb = static_cast<float> (rangeSlider.getValue());
    g.setColour (Palette::background);
    g.fillRoundedRectangle (gainMeterTrack, 3.0f);
    const auto gainDb = history.latestGainDb;
    const auto zeroY = gainMeterTrack.getCentreY();
    // The ratio is limited to the track. With a range of 12 dB, +6 dB gives 133 - 55 * 0.5 = 105.5
    // and -6 dB gives 160.5.
    const auto valueY = zeroY - gainMeterTrack.getHeight() * 0.5f * juce::jlimit (-1.0f, 1.0f, gainDb / rangeDb);
    g.setColour (gainColour (gainDb));
    // A cut puts valueY below the middle, so the smaller y becomes the top and the height is taken
    // without its sign.
    g.fillRect (juce::Rectangle<float> (gainMeterTrack.getX(),
                                        juce::jmin (valueY, zeroY),
                                        gainMeterTrack.getWidth(),
                                        std::abs (valueY - zeroY)));

    g.setColour (Palette::text);
    // The 0 dB mark, one pixel high and centred on y = 133. It comes after the bar so that it
    // stays visible, and sticks out 4 pixels on either side of the track.
    g.fillRect (juce::Rectangle<float> (681.0f, 132.5f, 26.0f, 1.0f));

    g.setColour (Palette::textDim);
    g.setFont (quenvar::fontWithOptions (9.0f, plain));
    // The scale texts are 10 pixels high and centred on the track's ends, y = 78 and y = 188.
    g.drawText ("+" + quenvar::rangeText (rangeDb),
                juce::Rectangle<float> (707.0f, 73.0f, 30.0f, 10.0f),
                Justification::centredLeft,
                true);
    g.drawText ("-" + quenvar::rangeText (rangeDb),
                juce::Rectangle<float> (707.0f, 183.0f, 30.0f, 10.0f),
                Justification::centredLeft,
                true);
    g.drawText ("0", juce::Rectangle<float> (707.0f, 128.0f, 30.0f, 10.0f), Justification::centredLeft, true);

    g.setColour (gainColour (gainDb));
    g.setFont (quenvar::fontWithOptions (15.0f, bold));
    g.drawText (quenvar::gainText (gainDb),
                juce::Rectangle<float> (634.0f, 194.0f, 120.0f, 20.0f),
                Justification::centred,
                true);

    struct Section
    {
        juce::Rectangle<float> panel;
        const char* title;
        juce::Colour titleColour;
    };
    // The panels are 250 apart, the same pitch as the knob pairs in resized. The knobs are child
    // components, which JUCE paints after this method, so these fills do not hide them.
    const Section sections[] = {
        { { 16.0f, 286.0f, 238.0f, 150.0f }, "TARGET WINDOW", Palette::cyan },
        { { 266.0f, 286.0f, 238.0f, 150.0f }, "MOVEMENT", Palette::green },
        { { 516.0f, 286.0f, 238.0f, 150.0f }, "DETECTION", Palette::purple },
    };
    g.setFont (quenvar::fontWithOptions (11.5f, bold));
    for (const auto& section : sections)
    {
        g.setColour (Palette::panel);
        g.fillRoundedRectangle (section.panel, 6.0f);
        g.setColour (section.titleColour);
        g.drawText (section.title,
                    section.panel.toNearestInt().withTrimmedLeft (10).withWidth (218).withHeight (24),
                    Justification::centredLeft,
                    true);
    }
}
