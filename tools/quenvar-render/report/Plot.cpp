/*
 * Gathers the meters of a render's blocks into a fixed row of time columns and draws them as a PNG
 * of three stacked panels over one time axis. add() finds a block's column from its time and adds
 * to the sums there; trace() later turns the sums into averages and a path, which the panels
 * stroke. While the length is unknown, add() halves the resolution as the audio outgrows the span,
 * and draw() works on a copy cut to what came. What noteLimiter() and the last block's
 * normalisation gain leave behind shapes the captions, so both must be in before draw().
 * writePng() encodes in memory, then hands the bytes on to be written.
 */
#include "report/Plot.h"

#include "output/OutputTarget.h"
#include "base/PrintedFigures.h"
#include "base/PrintedNames.h"
#include "editor/FontOptions.h"
#include "editor/Palette.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <vector>

namespace quenvar::render
{
namespace
{
    // The panels share their left edge and width and stand 12 pixels apart: the first ends at 364,
    // the next starts at 376. The last ends at 648, which leaves 32 of the image's 680 rows for
    // the ticks and their labels.
    const juce::Rectangle<float> levelPanel { 16.0f, 64.0f, 1168.0f, 300.0f };
    const juce::Rectangle<float> gainPanel { 16.0f, 376.0f, 1168.0f, 150.0f };
    const juce::Rectangle<float> limiterPanel { 16.0f, 538.0f, 1168.0f, 110.0f };
    // Both are positions in the image, not in a panel. The 54 pixels between the panel's edge at
    // 16 and this one hold the scale labels, and the 1098 up to plotRight set the number of
    // columns.
    constexpr float plotLeft = 70.0f;
    constexpr float plotRight = 1168.0f;
    constexpr float plotTopInset = 24.0f; // leaves room for the panel's caption
    constexpr float plotBottomInset = 10.0f;
    constexpr double lowestLevelDb = -60.0;
    constexpr double highestLevelDb = 0.0;
    // Its reduction is drawn down to this: a few dB stand out, and what a limiter at work on a
    // loud entry takes off still fits.
    constexpr double deepestReductionDb = 15.0;

    juce::Rectangle<float> plotAreaOf (juce::Rectangle<float> panel)
    {
        return { plotLeft,
                 panel.getY() + plotTopInset,
                 plotRight - plotLeft,
                 panel.getHeight() - plotTopInset - plotBottomInset };
    }

    // Values beyond the scale are drawn at its edge. The bottom may be the larger number, which
    // turns the scale over: with 15 at the bottom and 0 at the top, 5 gives (5 - 15) / (0 - 15) =
    // 0.67, a third of the way down. The two must differ, as their difference is the divisor.
    float yFor (double valueDb, juce::Rectangle<float> area, double bottomDb, double topDb)
    {
        const auto proportion = juce::jlimit (0.0, 1.0, (valueDb - bottomDb) / (topDb - bottomDb));
        return area.getBottom() - static_cast<float> (proportion) * area.getHeight();
    }

    juce::String timeText (double seconds)
    {
        if (seconds < 60.0)
            return juce::String (seconds, 0) + " s";

        // Rounded before it is split, so that 119.6 seconds become 2:00 and not 1:60.
        const auto wholeSeconds = juce::roundToInt (seconds);
        return juce::String (wholeSeconds / 60) + ":" + juce::String (wholeSeconds % 60).paddedLeft ('0', 2);
    }

    // The smallest of the usual steps that puts at most about ten ticks on the axis.
    double tickStepSeconds (double totalSeconds)
    {
        // The first step that fits is taken, so the list must stay in rising order. For 95
        // seconds, 5 would give 19 intervals and 10 gives 9.5, so the step is 10. Past five hours
        // none of these fits, and the ticks stand an hour apart, however many that makes.
        for (const auto step : { 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0 })
            if (totalSeconds / step <= 10.0)
                return step;

        return 3600.0;
    }

    juce::Colour heldShade()
    {
        return Palette::purple.withAlpha (0.16f);
    }

    // The ride's own output, under the level of the file written.
    juce::Colour rideOutputColour()
    {
        return Palette::green.withAlpha (0.4f);
    }

    // Neither a boost nor a cut of the ride.
    juce::Colour limiterColour()
    {
        return Palette::orange.interpolatedWith (Palette::purple, 0.5f);
    }

    // A note follows the caption, in plain letters.
    void drawPanel (juce::Graphics& g,
                    juce::Rectangle<float> panel,
                    const juce::String& caption,
                    const juce::String& note = {})
    {
        g.setColour (Palette::panel);
        g.fillRoundedRectangle (panel, 6.0f);
        g.setColour (Palette::outline);
        g.drawRoundedRectangle (panel, 6.0f, 1.0f);
        g.setColour (Palette::textDim);
        g.setFont (quenvar::fontWithOptions (11.0f, juce::Font::bold));
        g.drawText (caption,
                    juce::Rectangle<float> (panel.getX() + 10.0f, panel.getY() + 6.0f, 80.0f, 14.0f),
                    juce::Justification::centredLeft);
        g.setFont (quenvar::fontWithOptions (11.0f));
        g.drawText (note,
                    juce::Rectangle<float> (panel.getX() + 90.0f, panel.getY() + 6.0f, 1000.0f, 14.0f),
                    juce::Justification::centredLeft);
    }

    void drawScaleLine (juce::Graphics& g,
                        juce::Rectangle<float> area,
                        float y,
                        const juce::String& label,
                        juce::Colour colour)
    {
        g.setColour (colour);
        g.fillRect (area.getX(), y - 0.5f, area.getWidth(), 1.0f);
        g.setColour (Palette::textDim);
        g.setFont (quenvar::fontWithOptions (10.0f));
        g.drawText (label,
                    juce::Rectangle<float> (area.getX() - 44.0f, y - 6.0f, 38.0f, 12.0f),
                    juce::Justification::centredRight);
    }

    void strokeTrace (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float thickness)
    {
        g.setColour (colour);
        g.strokePath (path,
                      juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // Moves x past the entry (swatch and gap 20, the text, then 22 of space), so that consecutive
    // calls line up in a row. The swatch is centred on y = 30, the middle of the text's box.
    void drawLegendEntry (juce::Graphics& g,
                          float& x,
                          const juce::String& text,
                          juce::Colour colour,
                          float swatchHeight = 6.0f)
    {
        g.setColour (colour);
        g.fillRoundedRectangle (x, 30.0f - 0.5f * swatchHeight, 14.0f, swatchHeight, 2.0f);
        g.setColour (Palette::textDim);
        g.setFont (quenvar::fontWithOptions (11.0f, juce::Font::bold));
        // Measured with the font set just above, so the font has to be chosen first.
        const auto textWidth = static_cast<float> (g.getCurrentFont().getStringWidth (text));
        g.drawText (text,
                    juce::Rectangle<float> (x + 20.0f, 22.0f, textWidth + 2.0f, 16.0f),
                    juce::Justification::centredLeft);
        x += 20.0f + textWidth + 22.0f;
    }
    // Called by libpng for each piece of encoded data. png_error does not return: it jumps back to
    // the setjmp in writeQuickPng, so nothing here may need a destructor at that point.
    void writeToStream (png_structp png, png_bytep data, size_t numBytes)
    {
        auto* stream = static_cast<juce::OutputStream*> (png_get_io_ptr (png));

        if (! stream->write (data, numBytes))
            png_error (png, "write failed");
    }

    // An RGB image as PNG, compressed for speed: a plot of flat colours needs neither JUCE's
    // alpha channel nor its search for the best filter of each row, which take most of the time.
    bool writeQuickPng (const juce::Image& image, juce::OutputStream& stream)
    {
        // Without error handlers of our own, libpng reports an error by jumping to png_jmpbuf. If
        // either struct cannot be made, info stays null and the encoding is skipped.
        auto* png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        auto* info = png != nullptr ? png_create_info_struct (png) : nullptr;
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        // The row and the pixel access are created ahead of setjmp, so a jump back does not pass
        // over their destructors.
        std::vector<png_byte> row (static_cast<size_t> (image.getWidth()) * 3);
        auto written = false;

        // setjmp gives 0 when first called and another value when libpng jumps back after an
        // error, which then goes straight to the clean-up. Locals changed between the two would
        // have no dependable value after the jump; written changes after the last libpng call of
        // the block, so it is still false then.
        if (info != nullptr && setjmp (png_jmpbuf (png)) == 0)
        {
            png_set_write_fn (png, &stream, writeToStream, nullptr);
            png_set_IHDR (png,
                          info,
                          static_cast<png_uint_32> (image.getWidth()),
                          static_cast<png_uint_32> (image.getHeight()),
                          8,
                          PNG_COLOR_TYPE_RGB,
                          PNG_INTERLACE_NONE,
                          PNG_COMPRESSION_TYPE_BASE,
                          PNG_FILTER_TYPE_BASE);
            // The Sub filter stores each byte as its difference from the same channel of the pixel
            // to the left, so runs of one colour become zeros, which compress well even at a low
            // level.
            png_set_filter (png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
            png_set_compression_level (png, 3);
            png_write_info (png, info);

            for (int y = 0; y < image.getHeight(); ++y)
            {
                for (int x = 0; x < image.getWidth(); ++x)
                {
                    // Holds for an image in RGB format, as draw() makes it. The channels go
                    // through the getters because the order of PixelRGB's bytes in memory depends
                    // on the platform, while PNG wants red, green, blue.
                    const auto* pixel = reinterpret_cast<const juce::PixelRGB*> (pixels.getPixelPointer (x, y));
                    auto* rgb = row.data() + 3 * static_cast<size_t> (x);
                    rgb[0] = pixel->getRed();
                    rgb[1] = pixel->getGreen();
                    rgb[2] = pixel->getBlue();
                }

                png_write_row (png, row.data());
            }

            png_write_end (png, nullptr);
            written = true;
        }

        // Reached after success and after an error alike; it frees both structs and accepts null
        // ones.
        png_destroy_write_struct (&png, &info);
        return written;
    }

    constexpr double initialSecondsWithoutLength = 60.0;
} // namespace

// A negative sample count means that the length is unknown, while 0 is a known length of no time,
// for which add() and the time axis do nothing. The number of columns, 1098, is even, as
// halveResolution() needs to merge them in pairs.
LevelPlot::LevelPlot (juce::int64 totalSamples,
                      double sampleRateHz,
                      const RiderSettings& riderSettings,
                      const juce::String& plotTitle)
    : totalSeconds (totalSamples < 0 ? initialSecondsWithoutLength : static_cast<double> (totalSamples) / sampleRateHz),
      lengthKnown (totalSamples >= 0),
      settings (riderSettings),
      title (plotTitle),
      columns (static_cast<size_t> (plotRight - plotLeft))
{
}

void LevelPlot::add (const BlockMeters& meters)
{
    if (totalSeconds <= 0.0)
        return;

    // A loop, since one doubling may not reach the block: for a time of 130 seconds the span goes
    // from 60 to 120 and then to 240.
    while (! lengthKnown && meters.timeSeconds >= totalSeconds)
        halveResolution();

    // In a file of 300 seconds a block at 150 falls in column 549 of 1098. A time at or past the
    // end would give 1098 or more, so it is held to the last column. The time must not be
    // negative, as it is cast to an unsigned index.
    const auto index =
        std::min (static_cast<size_t> (meters.timeSeconds / totalSeconds * static_cast<double> (columns.size())),
                  columns.size() - 1);
    columnsUsed = std::max (columnsUsed, index + 1);
    auto& column = columns[index];
    column.inputSumDb += meters.inputLevelDb;
    // The levels of the audio, which lag as the input's does, not the input level plus a gain
    // that a look-ahead ride moves before the audio it is for.
    column.outputSumDb += meters.outputAudioLevelDb;
    column.gainSumDb += meters.gainDb;
    column.writtenSumDb += meters.writtenAudioLevelDb();
    // The largest and not an average, so that a brief reduction still shows in a column of many
    // blocks.
    column.largestReductionDb = std::max (column.largestReductionDb, meters.limiterReductionDb);
    ++column.blocks;
    column.heldBlocks += meters.holding ? 1 : 0;
    normalisationGainDb = meters.normalisationGainDb;
}

void LevelPlot::noteLimiter (bool ran)
{
    limiterRan = ran;
}

// Merges each pair of columns into one and doubles the time they span. Sums and block counts are
// added, so the averages stay weighted by blocks; the reduction keeps the larger of the two.
void LevelPlot::halveResolution()
{
    const auto half = columns.size() / 2;

    for (size_t i = 0; i < half; ++i)
    {
        const auto& first = columns[2 * i];
        const auto& second = columns[2 * i + 1];
        // Working in place is possible because column i is written after 2i and 2i + 1 are read,
        // and later pairs lie further on. The values must follow the order of Column's fields.
        columns[i] = { first.inputSumDb + second.inputSumDb,
                       first.outputSumDb + second.outputSumDb,
                       first.gainSumDb + second.gainSumDb,
                       first.writtenSumDb + second.writtenSumDb,
                       std::max (first.largestReductionDb, second.largestReductionDb),
                       first.blocks + second.blocks,
                       first.heldBlocks + second.heldBlocks };
    }

    // The second half is now time still to come, so it must start empty or old blocks would be
    // counted there again.
    std::fill (columns.begin() + static_cast<std::ptrdiff_t> (half), columns.end(), Column {});
    // Rounded up: with 7 columns used, the last, at index 6, moves to index 3, so 4 are in use.
    columnsUsed = (columnsUsed + 1) / 2;
    totalSeconds *= 2.0;
}

// A plot of unknown length, cut to the columns that the audio reached; at least half of them.
LevelPlot LevelPlot::spanningWhatCame() const
{
    // Works on a copy, so the plot itself can go on taking blocks.
    auto cut = *this;
    // At least one column, even when no block came, as columnX() divides by their number.
    const auto used = std::max<size_t> (columnsUsed, 1);
    cut.columns.resize (used);
    // With 549 of 1098 columns reached in a span of 60 seconds, the copy spans 30. Marking its
    // length as known is what ends the recursion in draw().
    cut.totalSeconds = totalSeconds * static_cast<double> (used) / static_cast<double> (columns.size());
    cut.lengthKnown = true;
    return cut;
}

// The middle of the column: 70.5 for the first of 1098, each one pixel wide, and 71 for the first
// of 549, each two wide.
float LevelPlot::columnX (size_t index) const
{
    return plotLeft +
           (static_cast<float> (index) + 0.5f) * (plotRight - plotLeft) / static_cast<float> (columns.size());
}

juce::Path
LevelPlot::trace (double Column::*sum, juce::Rectangle<float> area, double bottomDb, double topDb, bool perBlock) const
{
    juce::Path path;
    auto started = false;

    for (size_t i = 0; i < columns.size(); ++i)
    {
        const auto& column = columns[i];

        // Blocks longer than a column's time leave some columns empty. They are passed over, so
        // the line runs straight across them instead of dropping to 0, and the average never
        // divides by 0.
        if (column.blocks == 0)
            continue;

        const auto valueDb = perBlock ? column.*sum / column.blocks : column.*sum;
        const juce::Point<float> point { columnX (i), yFor (valueDb, area, bottomDb, topDb) };

        if (started)
            path.lineTo (point);
        else
            path.startNewSubPath (point);

        started = true;
    }

    return path;
}

void LevelPlot::drawHeader (juce::Graphics& g) const
{
    g.setColour (Palette::text);
    g.setFont (quenvar::fontWithOptions (20.0f, juce::Font::bold));
    g.drawText ("QUENVAR", juce::Rectangle<float> (20.0f, 12.0f, 130.0f, 24.0f), juce::Justification::centredLeft);

    g.setColour (Palette::textDim);
    g.setFont (quenvar::fontWithOptions (12.0f));
    g.drawText (title, juce::Rectangle<float> (20.0f, 38.0f, 1160.0f, 18.0f), juce::Justification::centredLeft);

    auto x = 330.0f;
    drawLegendEntry (g, x, "INPUT", Palette::grey);
    drawLegendEntry (g, x, "RIDE OUTPUT", rideOutputColour());
    drawLegendEntry (g, x, "WRITTEN", Palette::green);
    drawLegendEntry (g, x, "TARGET WINDOW", Palette::cyan);
    drawLegendEntry (g, x, "BOOST", Palette::orange);
    drawLegendEntry (g, x, "CUT", Palette::purple);
    drawLegendEntry (g, x, "LIMITER", limiterColour());
    drawLegendEntry (g, x, "HOLDING", heldShade(), 14.0f);
}

void LevelPlot::drawHeldStretches (juce::Graphics& g, juce::Rectangle<float> area) const
{
    const auto columnWidth = (plotRight - plotLeft) / static_cast<float> (columns.size());
    g.setColour (heldShade());

    // Shaded where at least half of the column's blocks were held: 2 of 4 is enough, 2 of 5 is
    // not. The slight extra width keeps rounding from opening gaps between neighbouring columns.
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].blocks > 0 && 2 * columns[i].heldBlocks >= columns[i].blocks)
            g.fillRect (columnX (i) - 0.5f * columnWidth, area.getY(), columnWidth + 0.01f, area.getHeight());
}

// Painted from back to front: the held stretches, the scale, the target window, then the traces,
// with the written level last so that it stays on top where they meet.
void LevelPlot::drawLevelPanel (juce::Graphics& g) const
{
    drawPanel (g, levelPanel, "LEVEL", writtenNote());
    const auto area = plotAreaOf (levelPanel);
    drawHeldStretches (g, area);

    for (auto db = highestLevelDb; db >= lowestLevelDb; db -= 10.0)
        drawScaleLine (g,
                       area,
                       yFor (db, area, lowestLevelDb, highestLevelDb),
                       juce::String (db, 0) + " dB",
                       Palette::grid);

    // Min may be set above Max, so the two are put in order here; otherwise the band's height
    // would be negative.
    const auto lowEdgeDb = static_cast<double> (std::min (settings.minDb, settings.maxDb));
    const auto highEdgeDb = static_cast<double> (std::max (settings.minDb, settings.maxDb));
    const auto bandTop = yFor (highEdgeDb, area, lowestLevelDb, highestLevelDb);
    const auto bandBottom = yFor (lowEdgeDb, area, lowestLevelDb, highestLevelDb);
    g.setColour (Palette::cyan.withAlpha (0.12f));
    g.fillRect (area.getX(), bandTop, area.getWidth(), bandBottom - bandTop);
    g.setColour (Palette::cyan.withAlpha (0.7f));
    g.fillRect (area.getX(), bandTop - 0.5f, area.getWidth(), 1.0f);
    g.fillRect (area.getX(), bandBottom - 0.5f, area.getWidth(), 1.0f);

    strokeTrace (g, trace (&Column::inputSumDb, area, lowestLevelDb, highestLevelDb), Palette::grey, 1.5f);
    strokeTrace (g, trace (&Column::outputSumDb, area, lowestLevelDb, highestLevelDb), rideOutputColour(), 1.5f);
    strokeTrace (g, trace (&Column::writtenSumDb, area, lowestLevelDb, highestLevelDb), Palette::green, 2.0f);
}

// What lies between the ride's output and the file written.
juce::String LevelPlot::writtenNote() const
{
    return "written: the ride's output" +
           (normalisationGainDb != 0.0
                ? ", moved by the loudness target's gain of " + signedDb (normalisationGainDb, 1, "dB")
                : juce::String()) +
           (limiterRan ? ", less what the limiter took off" : juce::String());
}

void LevelPlot::drawLimiterPanel (juce::Graphics& g) const
{
    // Starts at 0 and can only grow, so the exact comparison with 0 below tells whether any column
    // saw a reduction.
    auto largestDb = 0.0;

    for (const auto& column : columns)
        largestDb = std::max (largestDb, column.largestReductionDb);

    drawPanel (g,
               limiterPanel,
               "LIMITER",
               ! limiterRan       ? juce::String ("off")
               : largestDb == 0.0 ? juce::String ("untouched")
                                  : "its reduction, up to " + juce::String (largestDb, 1) + " dB");
    const auto area = plotAreaOf (limiterPanel);

    // 0 dB lies at the top and the reductions grow downwards. They are kept as positive numbers,
    // hence the minus sign put before the labels.
    for (auto db = 0.0; db <= deepestReductionDb; db += 5.0)
        drawScaleLine (g,
                       area,
                       yFor (db, area, deepestReductionDb, 0.0),
                       (db > 0.0 ? "-" : "") + juce::String (db, 0) + " dB",
                       db > 0.0 ? Palette::grid : Palette::outline);

    const auto reduction = trace (&Column::largestReductionDb, area, deepestReductionDb, 0.0, false);

    // Checked after the scale is drawn, so the panel keeps its frame, caption and scale when there
    // is no curve to show.
    if (! limiterRan || reduction.isEmpty())
        return;

    // Filled from the 0 dB line down to the reduction.
    auto filled = reduction;
    // The curve runs from left to right, so the outline goes on from its right end up to the 0 dB
    // line, back along it to the left and down to the start. This is done on a copy: the curve
    // stroked afterwards must stay open, or the stroke would follow the 0 dB line too.
    const auto bounds = reduction.getBounds();
    filled.lineTo (bounds.getRight(), area.getY());
    filled.lineTo (bounds.getX(), area.getY());
    filled.closeSubPath();
    g.setColour (limiterColour().withAlpha (0.35f));
    g.fillPath (filled);
    strokeTrace (g, reduction, limiterColour(), 1.5f);
}

void LevelPlot::drawGainPanel (juce::Graphics& g) const
{
    drawPanel (g, gainPanel, "GAIN");
    const auto area = plotAreaOf (gainPanel);
    drawHeldStretches (g, area);

    // The scale runs equally far both ways, so 0 dB falls in the middle: the area reaches from 400
    // to 516, and the zero line is at 458.
    const auto rangeDb = static_cast<double> (settings.rangeDb);
    const auto zeroY = yFor (0.0, area, -rangeDb, rangeDb);
    drawScaleLine (g, area, yFor (rangeDb, area, -rangeDb, rangeDb), signedDb (rangeDb, 0, "dB"), Palette::grid);
    drawScaleLine (g, area, yFor (-rangeDb, area, -rangeDb, rangeDb), signedDb (-rangeDb, 0, "dB"), Palette::grid);
    drawScaleLine (g, area, zeroY, "0 dB", Palette::outline);

    // A boost is drawn in orange above the zero line, a cut in purple below it.
    const auto gainTrace = trace (&Column::gainSumDb, area, -rangeDb, rangeDb);
    const auto above = area.withBottom (zeroY);
    const auto below = area.withTop (zeroY);

    for (const auto& [half, colour] : { std::pair { above, Palette::orange }, std::pair { below, Palette::purple } })
    {
        // The whole trace is stroked in both passes, and the clip shows one half of it each time.
        // The saved state has to end with the pass, since reduceClipRegion only ever narrows the
        // clip and the second half would otherwise be cut down to nothing.
        juce::Graphics::ScopedSaveState clipped (g);
        g.reduceClipRegion (half.getSmallestIntegerContainer());
        strokeTrace (g, gainTrace, colour, 2.0f);
    }
}

void LevelPlot::drawTimeAxis (juce::Graphics& g) const
{
    if (totalSeconds <= 0.0)
        return;

    const auto step = tickStepSeconds (totalSeconds);
    g.setFont (quenvar::fontWithOptions (10.0f));

    // The small allowance keeps the last tick when rounding leaves the total a hair below a whole
    // step.
    for (auto seconds = 0.0; seconds <= totalSeconds + 1.0e-9; seconds += step)
    {
        const auto x = plotLeft + static_cast<float> (seconds / totalSeconds) * (plotRight - plotLeft);
        g.setColour (Palette::outline);
        g.fillRect (x - 0.5f, limiterPanel.getBottom() + 2.0f, 1.0f, 5.0f);
        g.setColour (Palette::textDim);
        g.drawText (timeText (seconds),
                    juce::Rectangle<float> (x - 30.0f, limiterPanel.getBottom() + 8.0f, 60.0f, 14.0f),
                    juce::Justification::centred);
    }
}

juce::Image LevelPlot::draw() const
{
    // Cuts the plot to what came and draws that copy, whose length counts as known, so this
    // happens once.
    if (! lengthKnown)
        return spanningWhatCame().draw();

    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (Palette::background);
    drawHeader (g);
    drawLevelPanel (g);
    drawGainPanel (g);
    drawLimiterPanel (g);
    drawTimeAxis (g);
    return image;
}

juce::Result LevelPlot::writePng (const juce::File& file) const
{
    // The whole PNG is made in memory first, so a failed encoding returns before the output file
    // is touched.
    juce::MemoryOutputStream png;

    if (! writeQuickPng (draw(), png))
        return juce::Result::fail ("cannot draw the plot " + printedName (file));

    return writeOutputFile (file, png.getData(), png.getDataSize());
}

} // namespace quenvar::render
