/*
 * Decides where each input's report goes in batch and analysis runs. A report name is either one
 * report, used as it stands, or a folder in which each input gets a file of its own.
 */
#include "command-line/BatchReports.h"

#include "output/OutputTarget.h"

namespace quenvar::render
{
namespace
{
    bool namesOneReport (const juce::File& report)
    {
        // Goes by the name alone, without looking at the disk: a folder called takes.json counts
        // as one report.
        return report == standardOutputName() || report.hasFileExtension (reportExtension);
    }
} // namespace

juce::File reportOf (const juce::File& report, const BatchInput& input)
{
    // Without the first test an empty path would reach perInputFile as if it were a folder.
    if (report == juce::File() || namesOneReport (report))
        return report;

    return perInputFile (report, input, reportExtension);
}

juce::File reportFolder (const juce::File& report)
{
    return namesOneReport (report) ? juce::File() : report;
}

juce::String reportRefusal (const juce::File& report, size_t numInputs)
{
    if (report == juce::File() || ! namesOneReport (report) || numInputs <= 1)
        return {};

    const auto named = report == standardOutputName() ? juce::String ("-, standard output,") : report.getFullPathName();
    return "--report " + named + " holds one input's report; for " + juce::String (numInputs) +
           " inputs give a folder, where each gets NAME.json";
}

} // namespace quenvar::render
