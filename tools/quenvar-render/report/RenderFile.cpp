/*
 * Carries one render from its options to the report and the summary line. renderFile() plans the
 * render and passes runRender() a function that builds the meters as soon as the stream and the
 * ride's settings are known. It owns those meters itself, so they outlive the run and
 * writeReportFile() can still ask them for their shares of time.
 */
#include "report/RenderFile.h"

#include "report/LoudnessReport.h"
#include "report/Meters.h"
#include "report/Summary.h"

namespace quenvar::render
{
namespace
{
    void writeReportFile (const RenderOptions& options, const RenderOutcome& outcome, const MeterOutputs& meters)
    {
        const auto& figures = outcome.figures;
        LoudnessReport report;
        report.inputFile = options.input;
        report.outputFile = options.output;
        report.input = figures.input;
        report.output = figures.output;
        report.clippedSamples = figures.clippedSamples;
        // The gains come from the outcome, the two shares from what the meters counted block by
        // block, so the report has to wait until the run is over.
        report.gain = { outcome.lowestGainDb,
                        outcome.highestGainDb,
                        meters.percentHolding(),
                        meters.percentInTargetWindow() };
        report.riderSettings = outcome.riderSettings;
        report.lookAhead = looksAhead (options);
        report.plugin = outcome.plugin;
        report.blockSize = options.blockSize;
        report.floatOutput = options.floatOutput;
        report.normalisationSettings = figures.normalisationSettings;
        report.normalisation = figures.normalisation;
        report.limiter = figures.limiter;
        report.inputTruncation = figures.inputTruncation;
        report.outputReadBack = figures.beforeEncoding.has_value();

        // Beside the file's own figures where storing it changed them more than rounding does.
        if (figures.beforeEncoding.has_value() && (figures.lossy || figures.clippedSamples > 0))
            report.beforeEncoding = figures.beforeEncoding;

        // A failed result becomes a Failure here, which leaves renderFile() before the warnings
        // and the summary.
        if (const auto written = writeReport (report, options.report); written.failed())
            throw Failure { written.getErrorMessage() };
    }

} // namespace

juce::String renderFile (const RenderOptions& options, RenderContext& context)
{
    const auto plan = planRender (options);

    // The meters, the plot and the report's shares of time, once the stream and the ride are known.
    std::unique_ptr<MeterOutputs> meters;
    // Captures by reference and hands back a reference to the object that the local pointer above
    // owns, so it must not be used after renderFile() returns.
    const auto makeMeters =
        [&] (const StreamInfo& stream, const RiderSettings& settings, const juce::String& ride) -> RideWatch&
    {
        const auto plotTitle =
            (options.inputIsStandardInput ? juce::String ("standard input") : options.input.getFileName()) + "  |  " +
            ride;
        meters = std::make_unique<MeterOutputs> (stream,
                                                 settings,
                                                 options.blockSize,
                                                 options.meters,
                                                 options.plot,
                                                 plotTitle);
        return *meters;
    };

    const auto outcome = runRender (plan, options, context, makeMeters);

    // An empty File means that no report was asked for. The dereference relies on runRender()
    // having called makeMeters.
    if (options.report != juce::File())
        writeReportFile (options, outcome, *meters);

    // Called with or without quiet, which here empties just the returned summary line.
    warnAbout (options, context, outcome);
    return options.quiet ? juce::String() : summaryLine (options, outcome);
}

} // namespace quenvar::render
