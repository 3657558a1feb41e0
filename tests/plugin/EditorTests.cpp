/*
 * These tests cover a plug-in editor window at three depths: small data and text helpers called
 * directly, one widget drawn into a bare image, and the whole editor wired to a real processor.
 * The window tests share a fixture that owns the processor and the editor; a typical one sets
 * parameters, opens the editor, publishes meter values, ticks the refresh by hand and then
 * inspects a snapshot pixel by pixel. The editor must be opened before it is ticked or rendered.
 * Expected positions are written out as window pixels at scale 1, so a layout change has to be
 * repeated here.
 */
#include "rigs/ParameterAccess.h"
#include "rigs/TestArtifacts.h"
#include "editor/LevelHistory.h"
#include "editor/LookAndFeel.h"
#include "editor/Palette.h"
#include "editor/QuenvarEditor.h"
#include "editor/ReadoutText.h"
#include "processor/QuenvarProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// Drives one refresh tick exactly as the editor's timer does, and reads what it recorded.
struct QuenvarEditorProbe
{
    // Calling the callback directly makes each refresh one deterministic step: a test decides how
    // many entries the history gets, with no message loop to run.
    static void tick (QuenvarEditor& editor)
    {
        editor.timerCallback();
    }

    // The reference points into the editor. It shows the effect of later ticks, but it dangles
    // once that editor is destroyed or replaced.
    static const LevelHistory& history (const QuenvarEditor& editor)
    {
        return editor.history;
    }
};

namespace
{
// Compares channel by channel, so each of the three may be off by the full tolerance. The channels
// are bytes that promote to int before the subtraction, so a negative difference does not wrap.
// Alpha is not compared.
bool isNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    return std::abs (actual.getRed() - expected.getRed()) <= tolerance &&
           std::abs (actual.getGreen() - expected.getGreen()) <= tolerance &&
           std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
}

::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::Colour expected, int tolerance = 3)
{
    // JUCE returns transparent black for a point outside the image, so a mistyped coordinate is
    // compared as black and does not crash.
    const auto actual = image.getPixelAt (x, y);
    if (isNear (actual, expected, tolerance))
        return ::testing::AssertionSuccess();

    // Both colours are printed with their alpha, although alpha plays no part in the comparison.
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << actual.toDisplayString (true)
                                         << ", expected " << expected.toDisplayString (true);
}

// Right and bottom edges are exclusive. Antialiased text has few pixels of the exact colour, so
// callers ask for a minimum count with a narrow tolerance to prove that text is present, and for
// zero, mostly with a wide one, to prove that it is absent.
int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (isNear (image.getPixelAt (x, y), colour, tolerance))
                ++count;
    return count;
}

// Splits a row into lit and unlit pixels at the middle of its green range and counts the lit runs.
struct DashCount
{
    // Counts changes from unlit to lit. A dash that already touches the left end of the row counts
    // too, because the scan starts out as unlit.
    int runs = 0;
    int litPixels = 0;
};

// Takes the threshold from the row itself, so the caller need not know the colours beneath the
// dashes. With greens from 40 to 120, a pixel is lit above 80. A row of one uniform colour gives
// no runs at all, since twice its green equals the sum of lowest and highest.
DashCount dashesOnRow (const juce::Image& image, int row, int left, int right)
{
    // Both start at the opposite end of the range, so the first pixel replaces them.
    int lowest = 255, highest = 0;
    for (int x = left; x < right; ++x)
    {
        lowest = juce::jmin (lowest, static_cast<int> (image.getPixelAt (x, row).getGreen()));
        highest = juce::jmax (highest, static_cast<int> (image.getPixelAt (x, row).getGreen()));
    }

    DashCount count;
    bool wasLit = false;
    for (int x = left; x < right; ++x)
    {
        const bool lit = image.getPixelAt (x, row).getGreen() * 2 > lowest + highest;
        count.litPixels += lit ? 1 : 0;
        count.runs += (lit && ! wasLit) ? 1 : 0;
        wasLit = lit;
    }
    return count;
}

// The graph's level scale: 0 dB on the plot's top edge (76), -60 dB on its bottom edge (246).
float dbToY (float levelDb)
{
    // Levels outside the scale are clamped to its ends. For example, -30 dB gives 246 - 170 * 30 /
    // 60 = 161, halfway down the plot, and -20 dB gives about 132.7.
    return 246.0f - 170.0f * (juce::jlimit (-60.0f, 0.0f, levelDb) + 60.0f) / 60.0f;
}

// Each test gets a fresh processor and no editor. The editor is opened on request, so that
// parameters can be set before it is constructed.
class EditorFixture : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The editor was built on a reference to the processor, so it has to go first.
        editor.reset();
    }

    void setParameter (const char* id, float value)
    {
        // The qualified name is required, because this member hides the helper of the same name.
        quenvar::test::setParameter (processor, id, value);
    }

    // May be called repeatedly in one test. The new editor is constructed before the old one is
    // destroyed, so both exist for a moment on the same processor. References obtained from the
    // earlier editor are invalid afterwards, and the new one starts with an empty history.
    QuenvarEditor& openEditor()
    {
        editor = std::make_unique<QuenvarEditor> (processor);
        return *editor;
    }

    // Publishes a meter feed as the audio thread would, then lets the editor poll it.
    void tick (float inputDb, float outputDb, float gainDb, bool holding = false)
    {
        // The four values are stored before the callback runs, so the tick sees one complete set.
        // They are taken as given: nothing here checks that output equals input plus gain, and an
        // editor must already be open.
        processor.meterInputDb.store (inputDb);
        processor.meterOutputDb.store (outputDb);
        processor.meterGainDb.store (gainDb);
        processor.meterHolding.store (holding);
        QuenvarEditorProbe::tick (*editor);
    }

    // At scale 1 over the local bounds, an image pixel has the same coordinates as the editor
    // component, which lets the tests use layout numbers directly.
    juce::Image render() const
    {
        return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    }

    // Declared before the editor, so that members destroyed in reverse order also release the
    // editor first.
    QuenvarProcessor processor;
    std::unique_ptr<QuenvarEditor> editor;
};

// Throws where a null pointer would otherwise be returned, because the fatal ASSERT macros cannot
// be used in a function that returns a value. GoogleTest reports the exception as a failure of the
// running test. An index out of range ends here too, as JUCE returns null for it and the cast
// keeps it null.
template <typename ComponentType>
ComponentType& childAs (juce::Component& parent, int index)
{
    auto* child = dynamic_cast<ComponentType*> (parent.getChildComponent (index));
    if (child == nullptr)
        throw std::runtime_error ("child " + std::to_string (index) + " has an unexpected type");
    return *child;
}

// Visits a parent before its children, depth first. The visitor must not add or remove components,
// since the child lists are being iterated during the calls.
void forEachComponent (juce::Component& component, const std::function<void (juce::Component&)>& visit)
{
    visit (component);
    for (auto* child : component.getChildren())
        forEachComponent (*child, visit);
}
} // namespace

// --- The level history ring ----------------------------------------------------------------------

TEST (LevelHistory, StartsEmptyWithSilentLevelsAndZeroGain)
{
    const LevelHistory history;
    EXPECT_EQ (history.count, 0);
    EXPECT_EQ (history.writeIndex, 0);
    // A level of -100 dB is one that levelText turns into dashes, so the initial state differs
    // from a real reading of 0 dB.
    EXPECT_EQ (history.latestInputDb, -100.0f);
    EXPECT_EQ (history.latestOutputDb, -100.0f);
    EXPECT_EQ (history.latestGainDb, 0.0f);
    EXPECT_FALSE (history.holding);
}

TEST (LevelHistory, RingKeepsTheNewestEntriesInOrder)
{
    struct Case
    {
        int pushes;
        int writeIndex;
        int count;
    };
    // The cases surround the wrap at 360 entries: 359 leaves one slot free, 360 fills the ring and
    // brings the write index back to 0, and 361 overwrites the oldest entry while the count stays
    // at 360.
    const Case cases[] = { { 0, 0, 0 }, { 1, 1, 1 }, { 359, 359, 359 }, { 360, 0, 360 }, { 361, 1, 360 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pushes);
        LevelHistory history;

        // Push i carries input i, output -i and gain i / 10, so every entry tells which push wrote it.
        for (int i = 0; i < c.pushes; ++i)
            history.push (static_cast<float> (i), static_cast<float> (-i), static_cast<float> (i) / 10.0f);

        EXPECT_EQ (history.writeIndex, c.writeIndex);
        EXPECT_EQ (history.count, c.count);

        // The number of the oldest push that survives. After 361 pushes it is 361 - 360 = 1,
        // because push 0 was overwritten, and that entry sits in slot 1, where the write index now
        // points.
        const auto firstKept = c.pushes - c.count;
        for (int k = 0; k < history.count; ++k)
        {
            const auto slot = history.slotOfOldest (k);
            EXPECT_EQ (history.input[slot], static_cast<float> (firstKept + k)) << "k " << k;
            EXPECT_EQ (history.output[slot], static_cast<float> (-(firstKept + k))) << "k " << k;
        }

        // Slots not yet written stay zero until the ring has filled.
        for (int slot = history.count; slot < LevelHistory::capacity; ++slot)
            EXPECT_EQ (history.input[static_cast<std::size_t> (slot)], 0.0f) << "slot " << slot;

        // Without a push there is no newest entry, and count - 1 would be -1.
        if (c.pushes > 0)
        {
            const auto newest = history.slotOfOldest (history.count - 1);
            // The newest slot is one behind the write index. Adding 359 instead of subtracting 1
            // keeps the remainder non-negative: a write index of 0 after 360 pushes gives slot
            // 359.
            EXPECT_EQ (newest, static_cast<std::size_t> ((history.writeIndex + 359) % 360));
            EXPECT_EQ (history.latestInputDb, history.input[newest]);
            EXPECT_EQ (history.latestOutputDb, history.output[newest]);
            EXPECT_EQ (history.latestGainDb, static_cast<float> (c.pushes - 1) / 10.0f);
        }
    }
}

// --- Readout texts --------------------------------------------------------------------------------

TEST (ReadoutText, LevelsGainsAndRangesReadAsShown)
{
    EXPECT_EQ (quenvar::levelText (-23.44f), "-23.4 dB");
    EXPECT_EQ (quenvar::levelText (0.0f), "0.0 dB");
    // The limit for dashes applies to the value before rounding: -98.96 still prints, although it
    // rounds to -99.0, while exactly -99 already shows dashes.
    EXPECT_EQ (quenvar::levelText (-98.96f), "-99.0 dB");
    EXPECT_EQ (quenvar::levelText (-99.0f), "--");
    EXPECT_EQ (quenvar::levelText (-100.0f), "--");

    // Gains carry a sign, and zero counts as positive. The sign comes from the value before
    // rounding, so -0.04 keeps its minus although its digits round to 0.0.
    EXPECT_EQ (quenvar::gainText (0.0f), "+0.0 dB");
    EXPECT_EQ (quenvar::gainText (3.26f), "+3.3 dB");
    EXPECT_EQ (quenvar::gainText (-0.04f), "-0.0 dB");
    EXPECT_EQ (quenvar::gainText (-11.96f), "-12.0 dB");

    // Whole numbers lose the decimal part, others keep it.
    EXPECT_EQ (quenvar::rangeText (12.0f), "12");
    EXPECT_EQ (quenvar::rangeText (7.5f), "7.5");
    EXPECT_EQ (quenvar::rangeText (30.0f), "30");
}

// --- Look and feel ---------------------------------------------------------------------------------

TEST (EditorLookAndFeel, RecoloursTheStandardWidgetsAndKeepsTheOtherDefaults)
{
    QuenvarEditor::LookAndFeel lookAndFeel;
    // An unmodified JUCE look and feel supplies the expected defaults, so they need not be copied
    // here as literal colours.
    const juce::LookAndFeel_V4 standard;

    const std::pair<int, juce::Colour> assigned[] = {
        { juce::TextButton::buttonColourId, Palette::raised },
        { juce::TextButton::buttonOnColourId, juce::Colour (0xffd48437u) },
        { juce::TextButton::textColourOffId, Palette::textDim },
        { juce::TextButton::textColourOnId, Palette::background },
        { juce::ComboBox::outlineColourId, Palette::outline },
        { juce::Slider::textBoxTextColourId, Palette::text },
        { juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack },
        { juce::Label::textColourId, Palette::textDim },
        { juce::TooltipWindow::backgroundColourId, Palette::raised },
        { juce::TooltipWindow::textColourId, Palette::text },
    };
    // The id is printed in hex on failure, the form in which JUCE's headers define colour ids.
    for (const auto& [id, colour] : assigned)
        EXPECT_EQ (lookAndFeel.findColour (id), colour) << std::hex << id;

    // The knob's fill colour belongs in this list because each slider sets its own arc colour. A
    // shared value in the look and feel is not what tells the knobs apart.
    const int untouched[] = { juce::Slider::textBoxBackgroundColourId,
                              juce::TooltipWindow::outlineColourId,
                              juce::Slider::rotarySliderFillColourId,
                              juce::Label::backgroundColourId };
    for (const auto id : untouched)
        EXPECT_EQ (lookAndFeel.findColour (id), standard.findColour (id)) << std::hex << id;
}

// The heights include 8, which is lower than the font itself, so a font that shrank to fit its
// button would fail here.
TEST (EditorLookAndFeel, TextButtonFontIsElevenBoldAtAnyHeight)
{
    QuenvarEditor::LookAndFeel lookAndFeel;
    juce::TextButton button;

    for (const auto height : { 8, 22, 90 })
    {
        const auto font = lookAndFeel.getTextButtonFont (button, height);
        EXPECT_FLOAT_EQ (font.getHeight(), 11.0f) << height;
        EXPECT_TRUE (font.isBold()) << height;
        EXPECT_FALSE (font.isItalic()) << height;
    }
}

TEST (EditorLookAndFeel, KnobShowsTrackValueArcBodyAndPointer)
{
    // A 100 x 100 knob: radius 44 about (50, 50); the arcs cover radius 39 to 43, the body 30.8,
    // the pointer 14.1 to 29.9 along the value's angle.
    QuenvarEditor::LookAndFeel lookAndFeel;
    const auto fill = juce::Colour (0xff20ff40u);
    const auto behind = juce::Colours::black;
    const auto pi = juce::MathConstants<float>::pi;
    // JUCE measures rotary angles clockwise from twelve o'clock. The sweep covers 1.6 pi, so a
    // proportion of 0.5 puts the value at 2 pi, straight up; nine o'clock at 1.5 pi lies before it
    // and three o'clock at 2.5 pi lies after it.
    const auto startAngle = 1.2f * pi;
    const auto endAngle = 2.8f * pi;

    struct Case
    {
        float proportion;
        float probeAngle;
        juce::Colour arcColour;
    };
    const Case cases[] = {
        { 0.5f, 1.5f * pi, fill },             // nine o'clock, inside the value's sweep
        { 0.5f, 2.5f * pi, Palette::outline }, // three o'clock, beyond it
        { 0.0f, 1.5f * pi, Palette::outline }, // nothing swept at the start
        { 1.0f, 2.5f * pi, fill },             // the whole track swept at the end
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.proportion);
        juce::Slider slider;
        slider.setColour (juce::Slider::rotarySliderFillColourId, fill);
        // The expected colours below are the full ones, so a disabled knob must be drawn without
        // dimming.
        slider.setEnabled (false);

        // The inner block destroys the Graphics object before the image is read, so that its
        // drawing is finished by then.
        juce::Image image (juce::Image::ARGB, 100, 100, true);
        {
            juce::Graphics g (image);
            g.fillAll (behind);
            lookAndFeel.drawRotarySlider (g, 0, 0, 100, 100, c.proportion, startAngle, endAngle, slider);
        }

        // Sine gives x and the negated cosine gives y, because the angle starts at the top and y
        // grows downwards. At 1.5 pi and distance 41 this yields pixel (9, 50).
        const auto pointOnKnob = [] (float angle, float distance)
        {
            return juce::Point<int> (juce::roundToInt (50.0f + distance * std::sin (angle)),
                                     juce::roundToInt (50.0f - distance * std::cos (angle)));
        };
        // Distance 41 is the middle of the arc's band from 39 to 43, which keeps the probe clear
        // of its antialiased edges.
        const auto arcPoint = pointOnKnob (c.probeAngle, 41.0f);
        EXPECT_TRUE (pixelIs (image, arcPoint.x, arcPoint.y, c.arcColour, 12));

        const auto valueAngle = startAngle + c.proportion * (endAngle - startAngle);
        const auto pointerPoint = pointOnKnob (valueAngle, 22.0f);
        EXPECT_TRUE (pixelIs (image, pointerPoint.x, pointerPoint.y, Palette::text, 12));
        // Body and gap are probed opposite the pointer, so the pointer cannot cover them. Distance
        // 22 lies inside the body, and 35 lies between the body at 30.8 and the arc at 39, where
        // the background must show through.
        const auto bodyPoint = pointOnKnob (valueAngle + pi, 22.0f);
        EXPECT_TRUE (pixelIs (image, bodyPoint.x, bodyPoint.y, Palette::raised));
        const auto gapPoint = pointOnKnob (valueAngle + pi, 35.0f);
        EXPECT_TRUE (pixelIs (image, gapPoint.x, gapPoint.y, behind));
    }
}

// --- Construction ----------------------------------------------------------------------------------

TEST_F (EditorFixture, ChildrenAreLaidOutAtTheirFixedPlaces)
{
    // The child order fixed here is relied on by the later tests: 0 to 5 are the knobs, 6 to 11
    // their captions in the same order, 12 the reset button and 13 the tooltip window. Inserting a
    // child elsewhere shifts those indices.
    auto& e = openEditor();

    EXPECT_EQ (e.getWidth(), 770);
    EXPECT_EQ (e.getHeight(), 450);
    EXPECT_FALSE (e.isResizable());

    // The tooltip window keeps itself above every other child, so the framework files it last.
    ASSERT_EQ (e.getNumChildComponents(), 14);

    struct Control
    {
        const char* caption;
        juce::Rectangle<int> captionBounds;
        juce::Rectangle<int> knobBounds;
        juce::Colour arcColour;
    };
    // The six controls form three pairs. Sections start 250 pixels apart at x 20, 270 and 520, and
    // the second control of a pair sits 116 to the right of the first. A knob begins right under
    // its caption, at 312 + 14 = 326, inset by 4 pixels on each side: 110 - 8 = 102.
    const Control controls[] = {
        { "MIN", { 20, 312, 110, 14 }, { 24, 326, 102, 104 }, Palette::cyan },
        { "MAX", { 136, 312, 110, 14 }, { 140, 326, 102, 104 }, Palette::cyan },
        { "SPEED", { 270, 312, 110, 14 }, { 274, 326, 102, 104 }, Palette::green },
        { "RANGE", { 386, 312, 110, 14 }, { 390, 326, 102, 104 }, Palette::orange },
        { "HOLD BELOW", { 520, 312, 110, 14 }, { 524, 326, 102, 104 }, Palette::purple },
        { "WINDOW", { 636, 312, 110, 14 }, { 640, 326, 102, 104 }, juce::Colour (0xff989eaau) },
    };

    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (controls[i].caption);
        auto& slider = childAs<juce::Slider> (e, i);
        EXPECT_EQ (slider.getBounds(), controls[i].knobBounds);
        EXPECT_EQ (slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (slider.isTextBoxEditable());
        EXPECT_EQ (slider.getTextBoxWidth(), 90);
        EXPECT_EQ (slider.getTextBoxHeight(), 20);
        EXPECT_EQ (slider.findColour (juce::Slider::rotarySliderFillColourId), controls[i].arcColour);

        auto& caption = childAs<juce::Label> (e, 6 + i);
        EXPECT_EQ (caption.getText(), controls[i].caption);
        EXPECT_EQ (caption.getBounds(), controls[i].captionBounds);
        EXPECT_EQ (caption.getJustificationType(), juce::Justification::centred);
        EXPECT_FLOAT_EQ (caption.getFont().getHeight(), 10.5f);
        EXPECT_TRUE (caption.getFont().isBold());
        EXPECT_EQ (caption.findColour (juce::Label::textColourId), Palette::textDim);
    }

    auto& button = childAs<juce::TextButton> (e, 12);
    EXPECT_EQ (button.getButtonText(), "RESET GAIN");
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (644, 228, 100, 22));

    // The tooltip window must be a child of the editor and not a separate desktop window; it is
    // hidden while there is no tip to show.
    auto& tooltipWindow = childAs<juce::TooltipWindow> (e, 13);
    EXPECT_FALSE (tooltipWindow.isVisible());
    EXPECT_FALSE (tooltipWindow.isOnDesktop());

    // Every component in the window draws with the editor's look and feel.
    forEachComponent (e,
                      [&e] (juce::Component& c)
                      { EXPECT_EQ (&c.getLookAndFeel(), &e.getLookAndFeel()) << c.getName(); });
    // The loop proves that one look and feel is shared; this proves that it is the editor's own
    // type and not JUCE's default.
    EXPECT_NE (dynamic_cast<QuenvarEditor::LookAndFeel*> (&e.getLookAndFeel()), nullptr);
}

TEST_F (EditorFixture, NoComponentTakesKeyboardFocus)
{
    // In a plug-in window, a component with keyboard focus would take key presses that the host
    // uses for its own shortcuts.
    auto& e = openEditor();
    int visited = 0;
    forEachComponent (e,
                      [&visited] (juce::Component& c)
                      {
                          ++visited;
                          EXPECT_FALSE (c.getWantsKeyboardFocus()) << c.getName();
                          EXPECT_FALSE (c.getMouseClickGrabsKeyboardFocus()) << c.getName();
                      });
    // The editor and its 14 children make 15, and one value box in each of the six sliders brings
    // the total to 21. A walk that stopped at the direct children would not pass.
    EXPECT_GT (visited, 20); // the editor, its children and the value boxes inside the sliders
}

TEST_F (EditorFixture, ControlsHaveTooltipsAndCaptionsHaveNone)
{
    auto& e = openEditor();
    // Listed in knob order: entry i belongs to child i.
    const char* const tips[] = {
        "Lowest output level (RMS) you want. Below this, Quenvar turns the gain up",
        ("Highest output level (RMS) you want. Above this, Quenvar turns the gain down. It aims for halfway between "
         "Min and Max"),
        "How long it takes to correct the level. Short = reacts quickly, long = gentle, slow riding",
        "The most it will ever boost or cut",
        "Below this input level (silence, breakdowns) the gain freezes instead of turning up the noise",
        "How long the level is averaged over. Keep at 300 ms or more for sub bass",
    };
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (childAs<juce::Slider> (e, i).getTooltip(), tips[i]);
        EXPECT_TRUE (childAs<juce::Label> (e, 6 + i).getTooltip().isEmpty()) << i;
    }
    EXPECT_EQ (childAs<juce::TextButton> (e, 12).getTooltip(), "Snap the gain back to 0 dB and let it settle again");
    EXPECT_EQ (childAs<juce::TooltipWindow> (e, 13).getParentComponent(), &e);
}

TEST_F (EditorFixture, NewEditorShowsTheCurrentParameterValuesAndAnEmptyHistory)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    // The plus-minus sign is written as its two UTF-8 bytes and ends its literal there, because a
    // hex escape takes in any hex digits that follow and would swallow the 7. The window length is
    // set as 1500 but must read as 1.50 s.
    const Case cases[] = {
        { "min", -33.0f, "-33.0 dB" },
        { "max", -3.5f, "-3.5 dB" },
        { "speed", 12.5f, "12.5 s" },
        { "range",
          7.5f,
          "\xc2\xb1"
          "7.5 dB" },
        { "hold", -62.0f, "-62.0 dB" },
        { "window", 1500.0f, "1.50 s" },
    };
    // Set before the editor exists, so the knobs must pick up the current values on construction
    // and not merely follow later changes.
    for (const auto& c : cases)
        setParameter (c.id, c.value);

    auto& e = openEditor();
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (cases[i].id);
        auto& slider = childAs<juce::Slider> (e, i);
        // The tolerance allows for the rounding of a float parameter shown by a slider that works
        // in double.
        EXPECT_NEAR (slider.getValue(), cases[i].value, 1e-4);
        // The slider's value box is expected as its first child; the assertion stops the test
        // before a null pointer is used.
        auto* valueBox = dynamic_cast<juce::Label*> (slider.getChildComponent (0));
        ASSERT_NE (valueBox, nullptr);
        EXPECT_EQ (valueBox->getText(), juce::String::fromUTF8 (cases[i].text));
    }

    const auto& history = QuenvarEditorProbe::history (e);
    EXPECT_EQ (history.count, 0);
    EXPECT_EQ (history.latestInputDb, -100.0f);
}

namespace
{
// Sees every repaint request that reaches the editor, its children's included.
struct RepaintRecorder : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override
    {
    }
    void releaseResources() override
    {
    }

    // A repaint of the complete component arrives here, and one limited to a rectangle arrives in
    // invalidate. Returning false in both ends the request at this component, so JUCE does not
    // pass it on.
    bool invalidateAll() override
    {
        wholeWindow = true;
        return false;
    }

    bool invalidate (const juce::Rectangle<int>& area) override
    {
        // Areas are in the editor's coordinates. A child that redraws itself completely also
        // arrives here, as the part of the editor that it covers.
        areas.push_back (area);
        return false;
    }

    void clear()
    {
        wholeWindow = false;
        areas.clear();
    }

    bool wholeWindow = false;
    std::vector<juce::Rectangle<int>> areas;
};

// Call this before the action to be observed. The returned reference lasts only as long as the
// component keeps this cached image, so it must not outlive the editor.
RepaintRecorder& recordRepaints (juce::Component& component)
{
    auto* recorder = new RepaintRecorder();
    component.setCachedComponentImage (recorder); // the component owns it
    // JUCE drops repaint requests of an invisible component before they reach the cached image, so
    // nothing would be recorded without this.
    component.setVisible (true);
    recorder->clear(); // showing the component repaints it all
    return *recorder;
}
} // namespace

TEST_F (EditorFixture, RefreshTickRepaintsOnlyTheTwoLivePanels)
{
    auto& recorder = recordRepaints (openEditor());

    tick (-20.0f, -18.0f, 2.0f, true);

    EXPECT_FALSE (recorder.wholeWindow);
    // The comparison covers order and number as well as position: the history panel first, then
    // the meter panel, and no further request from a child component.
    const std::vector<juce::Rectangle<int>> expected { { 16, 46, 598, 218 }, { 630, 46, 128, 218 } };
    EXPECT_EQ (recorder.areas, expected);
}

TEST_F (EditorFixture, OnlyTheKnobsThatThePaintingReadsRepaintTheWholeWindow)
{
    struct Case
    {
        const char* id;
        float value;
        bool repaintsWholeWindow;
    };
    // The rows follow the knob order, as the loop uses the same index for the case and for the
    // child.
    const Case cases[] = { { "min", -30.0f, true }, { "max", -8.0f, true },   { "speed", 5.0f, false },
                           { "range", 6.0f, true }, { "hold", -60.0f, true }, { "window", 900.0f, false } };

    auto& e = openEditor();
    auto& recorder = recordRepaints (e);

    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (cases[i].id);
        // The whole-window flag stays set until it is cleared, so without this the first case
        // would decide the result of those after it.
        recorder.clear();
        setParameter (cases[i].id, cases[i].value);

        auto& knob = childAs<juce::Slider> (e, i);
        EXPECT_NEAR (knob.getValue(), cases[i].value, 1e-4);
        EXPECT_EQ (recorder.wholeWindow, cases[i].repaintsWholeWindow);

        // Otherwise only the knob redraws itself.
        if (! cases[i].repaintsWholeWindow)
        {
            // An empty list would let the loop below pass without checking anything.
            EXPECT_FALSE (recorder.areas.empty());
            for (const auto& area : recorder.areas)
                EXPECT_TRUE (knob.getBounds().contains (area)) << area.toString();
        }
    }
}

// --- The reset button ------------------------------------------------------------------------------

namespace
{
// Stores each notification as a line of text in order of arrival, so one comparison of vectors
// checks the kind, parameter index, value and sequence together.
struct GestureRecorder : juce::AudioProcessorListener
{
    // The value reported to a listener is the normalised one from 0 to 1.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        events.push_back ("value " + juce::String (index) + " " + juce::String (value));
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.push_back ("begin " + juce::String (index));
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.push_back ("end " + juce::String (index));
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override
    {
    }

    std::vector<juce::String> events;
};

// Blocks of a steady level, so that every sample shows the gain that was applied to it.
void processSteadyBlocks (QuenvarProcessor& processor, float sampleValue, int blocks, juce::AudioBuffer<float>& buffer)
{
    // Afterwards the buffer holds the output of the last block. Dividing a sample by the input
    // level gives the applied gain: 0.25 from an input of 0.5 means a gain of 0.5, about -6 dB.
    for (int b = 0; b < blocks; ++b)
    {
        // The buffer is refilled each time because processBlock works in place; otherwise the gain
        // would be applied again to its own output.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), sampleValue, buffer.getNumSamples());
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }
}
} // namespace

TEST_F (EditorFixture, ResetClickIsOneGestureOnResetOnly)
{
    auto& e = openEditor();
    std::vector<double> sliderValues;
    for (int i = 0; i < 6; ++i)
        sliderValues.push_back (childAs<juce::Slider> (e, i).getValue());

    GestureRecorder recorder;
    processor.addListener (&recorder);
    // Invoking the handler directly runs it at once, whereas JUCE's triggerClick posts a message
    // that would need a message loop.
    childAs<juce::TextButton> (e, 12).onClick();
    // The recorder is a local of this test and dies before the fixture's processor, so it must be
    // unregistered first.
    processor.removeListener (&recorder);

    const auto resetIndex = processor.parameters.getParameter ("reset")->getParameterIndex();
    const auto index = juce::String (resetIndex);
    // The value rises to 1 and returns to 0 inside a single gesture. It is back at 0 before
    // another block runs, so a block that merely read the parameter would miss the click.
    const std::vector<juce::String> expected { "begin " + index,
                                               "value " + index + " 1",
                                               "value " + index + " 0",
                                               "end " + index };
    EXPECT_EQ (recorder.events, expected);
    EXPECT_EQ (processor.parameters.getRawParameterValue ("reset")->load(), 0.0f);

    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (childAs<juce::Slider> (e, i).getValue(), sliderValues[static_cast<std::size_t> (i)]) << i;
}

TEST_F (EditorFixture, ResetClickMakesTheNextBlockStartFromZeroDb)
{
    // A loud steady input rides the gain well below 0 dB first.
    setParameter ("speed", 0.2f);
    // The 400 blocks of 512 samples last about 4.3 seconds at 48 kHz, more than twenty times the
    // 0.2 set as speed.
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    processSteadyBlocks (processor, 0.5f, 400, buffer);
    const auto riddenGain = buffer.getSample (0, 511) / 0.5f;
    // Guards the result below: had the gain stayed near 0 dB, the test could pass without any
    // reset.
    ASSERT_LT (riddenGain, juce::Decibels::decibelsToGain (-6.0f)) << "the rider did not move the gain";
    ASSERT_LT (processor.currentGainDb.load(), -6.0);

    auto& e = openEditor();
    childAs<juce::TextButton> (e, 12).onClick();

    processSteadyBlocks (processor, 0.5f, 1, buffer);
    // The very first sample must already have unity gain on both channels, so the reset is a jump
    // and not a ramp from the old gain.
    EXPECT_NEAR (buffer.getSample (0, 0) / 0.5f, 1.0f, 0.01f);
    EXPECT_NEAR (buffer.getSample (1, 0) / 0.5f, 1.0f, 0.01f);

    // The click is consumed: a further block carries on from where that one ended.
    const auto gainAfterReset = buffer.getSample (0, 511);
    processSteadyBlocks (processor, 0.5f, 1, buffer);
    EXPECT_NEAR (buffer.getSample (0, 0), gainAfterReset, 0.01f);
}

// --- Painting --------------------------------------------------------------------------------------

TEST_F (EditorFixture, PaintsBackgroundPanelsAndHeader)
{
    openEditor();
    const auto image = render();

    // These points are two window corners, the gaps between neighbouring section panels at x 260
    // and 510, and the strip beneath the upper panels, which end at y 264.
    for (const auto& [x, y] : { std::pair { 5, 5 }, { 760, 445 }, { 260, 400 }, { 510, 300 }, { 400, 272 } })
        EXPECT_TRUE (pixelIs (image, x, y, Palette::background));

    // The history panel below the plot, the gain meter panel and the three section panels.
    for (const auto& [x, y] : { std::pair { 300, 254 }, { 645, 150 }, { 250, 400 }, { 500, 400 }, { 750, 400 } })
        EXPECT_TRUE (pixelIs (image, x, y, Palette::panel));

    EXPECT_GT (countPixelsNear (image, { 20, 12, 200, 26 }, Palette::text, 10), 40) << "product title";
    EXPECT_GT (countPixelsNear (image, { 550, 12, 200, 26 }, Palette::textDim, 40), 15) << "maker name";
    // The text box ends at x 750, so the strip from 751 to the window edge has to stay free of the
    // name.
    EXPECT_EQ (countPixelsNear (image, { 751, 12, 19, 26 }, Palette::textDim, 40), 0) << "maker name's right edge";
}

TEST_F (EditorFixture, TargetBandSpansTheTwoLevelsInEitherOrder)
{
    struct Case
    {
        float minDb, maxDb;
    };
    // The first two cases swap the levels and must look the same. In the third both edges fall on
    // one row, which leaves the band without an inside.
    const Case cases[] = { { -30.0f, -10.0f }, { -10.0f, -30.0f }, { -40.0f, -40.0f } };
    // The edge and fill are translucent, so the expected colours are calculated by laying them
    // over the panel colour.
    const auto lineColour = Palette::panel.overlaidWith (Palette::cyan.withAlpha (0.6f));
    const auto fillColour = Palette::panel.overlaidWith (Palette::cyan.withAlpha (0.13f));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.minDb) + " " + juce::String (c.maxDb));
        setParameter ("min", c.minDb);
        setParameter ("max", c.maxDb);
        openEditor();
        const auto image = render();

        // For -10 and -30 dB the rows are 104 and 161.
        const auto highRow = juce::roundToInt (dbToY (juce::jmax (c.minDb, c.maxDb)));
        const auto lowRow = juce::roundToInt (dbToY (juce::jmin (c.minDb, c.maxDb)));
        for (const auto x : { 60, 300, 590 })
        {
            // Just a lower bound on green, because other parts of the band can brighten the edge:
            // the fill, or at equal levels the second edge and the dashed line on the same row.
            EXPECT_GE (image.getPixelAt (x, highRow).getGreen(), lineColour.getGreen() - 6) << x;
            EXPECT_GE (image.getPixelAt (x, lowRow).getGreen(), lineColour.getGreen() - 6) << x;
            EXPECT_TRUE (pixelIs (image, x, highRow - 3, Palette::panel));
            EXPECT_TRUE (pixelIs (image, x, lowRow + 3, Palette::panel));
        }
        // Skipped when the levels coincide. With -30 and -10 dB the probe is on row 114, clear of
        // the edge at 104 and of the dashed line at 132.
        if (lowRow - highRow > 20)
        {
            EXPECT_TRUE (pixelIs (image, 300, highRow + 10, fillColour));
        }

        // The dashed target line: 5 drawn, 4 left out, across the plot's 554 pixels.
        const auto dashes = dashesOnRow (image, static_cast<int> (dbToY ((c.minDb + c.maxDb) * 0.5f)), 48, 602);
        // A period of 9 pixels gives 554 / 9 = 61 dashes and about 307 lit pixels; the margins
        // absorb cut-off ends and blurred edges. At equal levels the dashes lie over the solid
        // edges, which is why they are told apart by the row's own brightness range.
        EXPECT_NEAR (dashes.runs, 554 / 9, 2);
        EXPECT_NEAR (dashes.litPixels, 554 * 5 / 9, 30);
    }
}

TEST_F (EditorFixture, GainBarGrowsFromTheMiddleToPlusOrMinusTheRange)
{
    struct Case
    {
        float gainDb;
        float rangeDb;
    };
    // Covers the full range both ways, parts of it, gains beyond the range that must stop at its
    // end, zero, and a range other than 12.
    const Case cases[] = { { 12.0f, 12.0f }, { -12.0f, 12.0f }, { 6.0f, 12.0f }, { -3.0f, 12.0f },
                           { 20.0f, 12.0f }, { -20.0f, 12.0f }, { 0.0f, 12.0f }, { 7.5f, 7.5f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.gainDb) + " of " + juce::String (c.rangeDb));
        setParameter ("range", c.rangeDb);
        openEditor();
        // The output is set to input plus gain, so the feed is consistent with itself.
        tick (-20.0f, -20.0f + c.gainDb, c.gainDb);
        const auto image = render();

        // Zero gain counts as a boost here, so its readout is expected in orange.
        const auto barColour = c.gainDb >= 0.0f ? Palette::orange : Palette::purple;
        // The middle is at 133 and each half is 55 pixels long. A gain of 6 with a range of 12
        // ends at 133 - 27.5 = 105.5: rows from 106 down must be filled, row 104 and above must be
        // empty, and the half-covered row 105 is not checked. A gain of 20 is clamped and ends at
        // 78.
        const auto valueY = 133.0f - 55.0f * juce::jlimit (-1.0f, 1.0f, c.gainDb / c.rangeDb);
        const auto barTop = juce::jmin (valueY, 133.0f);
        const auto barBottom = juce::jmax (valueY, 133.0f);

        // Rows 132 and 133 carry the zero mark; partly covered rows are left out.
        for (int row = 78; row < 188; ++row)
        {
            if (row == 132 || row == 133)
                continue;
            const auto top = static_cast<float> (row);
            if (top >= barTop && top + 1.0f <= barBottom)
            {
                EXPECT_TRUE (pixelIs (image, 694, row, barColour)) << "row " << row;
            }
            else if (top + 1.0f <= barTop || top >= barBottom)
            {
                EXPECT_TRUE (pixelIs (image, 694, row, Palette::background)) << "row " << row;
            }
        }
        // Rows just outside the track, which runs from 78 to 188, must show the bare panel even
        // when the gain exceeds the range.
        EXPECT_TRUE (pixelIs (image, 694, 76, Palette::panel));
        EXPECT_TRUE (pixelIs (image, 694, 189, Palette::panel));
        EXPECT_TRUE (pixelIs (image, 682, 132, Palette::panel.interpolatedWith (Palette::text, 0.5f), 6));

        // The readout takes the bar's colour.
        const juce::Rectangle<int> readout { 634, 194, 120, 20 };
        EXPECT_GT (countPixelsNear (image, readout, barColour, 10), 20);
        const auto otherColour = c.gainDb >= 0.0f ? Palette::purple : Palette::orange;
        EXPECT_EQ (countPixelsNear (image, readout, otherColour, 30), 0);
    }
}

TEST_F (EditorFixture, HoldingIsShownOnlyWhileTheLatestTickHeld)
{
    openEditor();
    const juce::Rectangle<int> holdingBox { 512, 54, 86, 14 };

    // Both ticks carry the same levels and differ only in the flag, so the display has to follow
    // what the processor reports and not judge the level by itself.
    tick (-70.0f, -70.0f, 0.0f, true);
    EXPECT_TRUE (QuenvarEditorProbe::history (*editor).holding);
    EXPECT_GT (countPixelsNear (render(), holdingBox, Palette::purple, 10), 20);

    tick (-70.0f, -70.0f, 0.0f, false);
    EXPECT_EQ (countPixelsNear (render(), holdingBox, Palette::purple, 60), 0);
}

TEST_F (EditorFixture, TracesGrowLeftwardFromTheRightEdge)
{
    openEditor();
    // The 360 entries of a full ring have 359 gaps between them, so neighbouring entries are about
    // 1.54 pixels apart.
    const auto step = 554.0f / 359.0f;
    // Truncation picks the pixel row that contains the line: -40 dB lies at 189.3 and is probed on
    // row 189.
    const auto outputRow = [] (float db) { return static_cast<int> (dbToY (db)); };

    // One entry draws no trace.
    tick (-50.0f, -40.0f, 10.0f);
    auto image = render();
    EXPECT_EQ (countPixelsNear (image, { 48, 76, 555, 170 }, Palette::green, 40), 0);

    // 100 entries: 50 at -40 dB then 50 at -20 dB; the newest lie on the right.
    for (int i = 1; i < 100; ++i)
        tick (-50.0f, i < 50 ? -40.0f : -20.0f, 10.0f);
    image = render();

    // The newest entry sits at x 602, and the oldest of 100 is 99 gaps to the left of it, at about
    // 449. The first entry at -20 dB is 49 gaps back, at about 526. The probes stay 8 pixels away
    // from that point because the trace climbs between the two levels there.
    const auto oldestX = 602.0f - 99.0f * step;
    const auto firstOfNewerX = 602.0f - 49.0f * step;
    EXPECT_TRUE (pixelIs (image, juce::roundToInt (oldestX) + 3, outputRow (-40.0f), Palette::green));
    EXPECT_TRUE (pixelIs (image, juce::roundToInt (firstOfNewerX) - 8, outputRow (-40.0f), Palette::green));
    EXPECT_TRUE (pixelIs (image, juce::roundToInt (firstOfNewerX) + 8, outputRow (-20.0f), Palette::green));
    EXPECT_TRUE (pixelIs (image, 601, outputRow (-20.0f), Palette::green));
    EXPECT_EQ (countPixelsNear (image, { 48, 76, juce::roundToInt (oldestX) - 3 - 48, 170 }, Palette::green, 40), 0);
    EXPECT_TRUE (pixelIs (image, 560, static_cast<int> (dbToY (-50.0f)), Palette::grey, 12));

    // A full ring spans the plot from edge to edge.
    for (int i = 0; i < 300; ++i)
        tick (-50.0f, -40.0f, 10.0f);
    image = render();
    // That makes 400 entries, so the first 40 have been dropped. The ten oldest that remain are
    // still at -40 dB and cover about 14 pixels at the left edge, ahead of the older stretch at
    // -20 dB, so this probe is valid.
    EXPECT_TRUE (pixelIs (image, 49, outputRow (-40.0f), Palette::green));
    EXPECT_TRUE (pixelIs (image, 601, outputRow (-40.0f), Palette::green));
}

TEST_F (EditorFixture, LiveRideIsDrawnFromTheMeterFeed)
{
    // Twelve seconds of noise, quiet, then loud, then below the hold threshold, with one refresh
    // tick per 1600 samples (30 Hz at 48 kHz): the history fills exactly once.
    setParameter ("speed", 1.0f);
    processor.prepareToPlay (48000.0, 400);
    openEditor();

    // A fixed seed makes the noise, and with it the picture, repeatable.
    juce::Random random (11);
    juce::AudioBuffer<float> buffer (2, 400);
    juce::MidiBuffer midi;
    for (int t = 0; t < LevelHistory::capacity; ++t)
    {
        // At 30 ticks per second the parts last about 3.3, 5 and 3.7 seconds.
        const auto levelDb = t < 100 ? -34.0f : (t < 250 ? -6.0f : -70.0f);
        // Uniform noise between -p and p has an RMS of p divided by the square root of 3, so the
        // peak is raised by that factor to make the RMS equal levelDb. At -6 dB the peak is about
        // 0.87, still below full scale.
        const auto peak = juce::Decibels::decibelsToGain (levelDb) * std::sqrt (3.0f);
        for (int b = 0; b < 4; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * peak);
            processor.processBlock (buffer, midi);
        }
        QuenvarEditorProbe::tick (*editor);
    }

    const auto image = render();
    // Saved ahead of the remaining checks, so the picture is there to look at if one of them
    // fails.
    ASSERT_TRUE (savePngArtifact (image, "editor-live-ride.png"));

    const auto& history = QuenvarEditorProbe::history (*editor);
    EXPECT_EQ (history.count, LevelHistory::capacity);
    // Exact equality holds because no block runs after the last tick, so the meters still have the
    // values that the tick recorded.
    EXPECT_EQ (history.latestGainDb, processor.meterGainDb.load());
    EXPECT_EQ (history.latestOutputDb, processor.meterOutputDb.load());

    // The gain froze at a cut when the input fell below the hold threshold.
    ASSERT_TRUE (processor.meterHolding.load());
    // Also ensures that the bar is long enough for the pixel count at the end to mean something.
    ASSERT_LT (processor.meterGainDb.load(), -1.0f);
    EXPECT_GT (countPixelsNear (image, { 512, 54, 86, 14 }, Palette::purple, 10), 20);

    // A full history spans the plot; the bar and readout follow the latest gain's sign.
    for (const auto x : { 50, 300, 600 })
        EXPECT_GT (countPixelsNear (image, { x, 76, 1, 171 }, Palette::green, 30), 0) << "column " << x;
    const auto gainDb = processor.meterGainDb.load();
    const auto barColour = gainDb >= 0.0f ? Palette::orange : Palette::purple;
    EXPECT_GT (countPixelsNear (image, { 634, 194, 120, 20 }, barColour, 10), 20);
    // The bar is 16 pixels wide and 55 rows long at full range, where 12 is the range in effect,
    // as this test leaves that parameter alone. A gain of -6 dB would give 16 * 27.5 = 440 pixels,
    // and the 40 taken off make up for the zero mark and a partly covered end row.
    EXPECT_GT (countPixelsNear (image, { 686, 79, 16, 108 }, barColour, 3), 16 * std::abs (gainDb / 12.0f) * 55 - 40);
}
