#include "render/RenderPlan.h"

#include "base/Failure.h"
#include "base/PrintedNames.h"

#include <filesystem>

namespace quenvar::render
{
namespace
{
    bool sameFile (const juce::File& a, const juce::File& b)
    {
        if (a == b)
            return true;

        std::error_code error;
        return std::filesystem::equivalent (a.getFullPathName().toStdString(),
                                            b.getFullPathName().toStdString(),
                                            error);
    }

    juce::String checkWritablePlace (const juce::File& file, const juce::File& input, const char* what)
    {
        if (sameFile (file, input))
            return juce::String (what) + " " + printedName (file) + " is the input itself; refusing to overwrite it";

        if (file.isDirectory())
            return juce::String (what) + " " + printedName (file) + " is a folder";

        if (! file.getParentDirectory().isDirectory())
            return "the folder " + printedName (file.getParentDirectory()) + " (for the " + what + ") does not exist";

        findOutputTarget (file); // a block device, a loop of links
        return {};
    }

    juce::String checkInputFile (const juce::File& input)
    {
        if (input.isDirectory())
            return "the input " + printedName (input) + " is a folder, not an audio file";

        if (! input.existsAsFile())
            return "the input " + printedName (input) + " does not exist";

        if (! juce::FileInputStream (input).openedOk())
            return "cannot read the input " + printedName (input);

        return {};
    }

    // Two things on standard output is a command line that cannot be carried out as given.
    void checkStandardOutputIsTheAudiosAlone (const RenderOptions& options)
    {
        if (options.outputIsStandardOutput)
            for (const auto& [file, what] : writtenFiles (options))
                if (file != &options.output && *file == standardOutputName())
                    throw Failure { juce::String ("the audio goes to standard output; the ") + what +
                                        " cannot go there too",
                                    exitBadCommand };
    }

    juce::String checkFiles (const RenderOptions& options)
    {
        if (! options.inputIsStandardInput)
            if (auto problem = checkInputFile (options.input); problem.isNotEmpty())
                return problem;

        const auto written = writtenFiles (options);

        for (const auto& [file, what] : written)
        {
            if (*file == juce::File())
                continue;

            if (auto problem = checkWritablePlace (*file, options.input, what); problem.isNotEmpty())
                return problem;

            for (const auto& [other, otherWhat] : written)
                if (other != file && *other != juce::File() && sameFile (*file, *other))
                    return juce::String ("the ") + what + " and the " + otherWhat + " are the same file";
        }

        if (options.startState != juce::File() && ! options.startState.existsAsFile())
            return "the state file " + printedName (options.startState) + " does not exist";

        return {};
    }

    OutputSettings outputSettingsOf (const RenderOptions& options)
    {
        OutputSettings settings { options.output,        options.outputIsStandardOutput,
                                  options.bitsPerSample, options.floatOutput,
                                  options.dither,        options.bitrateKbps };
        settings.codecName = options.codecName;
        return settings;
    }

    // The format --format names, or else the one of the output's extension (WAV on standard output).
    const OutputFormat& chooseOutputFormat (const RenderOptions& options)
    {
        const auto* format = options.formatName.isNotEmpty()  ? findOutputFormatByName (options.formatName)
                             : options.outputIsStandardOutput ? findOutputFormatByName ("wav")
                                                              : findOutputFormatForFile (options.output);

        if (format == nullptr)
            throw Failure { "cannot write " + options.output.getFileExtension().quoted() +
                                " files; the output's extension must be " + outputExtensionList(),
                            exitBadCommand };

        const auto settings = outputSettingsOf (options);

        if (auto problem = checkCodec (*format, settings); problem.isNotEmpty())
            throw Failure { problem, exitBadCommand };

        if (auto problem = checkSampleFormat (*format, settings); problem.isNotEmpty())
            throw Failure { problem, exitBadCommand };

        if (auto problem = checkBitrate (*format, settings); problem.isNotEmpty())
            throw Failure { problem, exitBadCommand };

        return *format;
    }

    WrittenFile writtenFileOf (const RenderPlan& plan)
    {
        if (plan.spoolsOutput)
            return WrittenFile::spool;

        return plan.streams ? WrittenFile::none : WrittenFile::output;
    }

} // namespace

RenderPlan planRender (const RenderOptions& options)
{
    checkStandardOutputIsTheAudiosAlone (options);

    if (auto problem = checkFiles (options); problem.isNotEmpty())
        throw Failure { problem };

    RenderPlan plan;
    plan.format = &chooseOutputFormat (options);

    // Before any audio is read: a loudness target would otherwise find out only after the ride.
    plan.outputTarget = findOutputTarget (options.outputIsStandardOutput ? standardOutputName() : options.output);

    if (const auto problem = checkStreamable (*plan.format, plan.outputTarget); problem.isNotEmpty())
        throw Failure { problem, exitBadCommand };

    plan.outputSettings = outputSettingsOf (options);
    plan.streams = options.outputIsStandardOutput || plan.outputTarget.streams();
    plan.lossy = isLossy (*plan.format, plan.outputSettings);
    plan.looksAhead = looksAhead (options);
    plan.normalises = options.loudnessTargetLufs.has_value();
    // A pipe cannot be read back, nor encoded again where the codec moved the loudness or the true peak.
    plan.spoolsOutput = plan.normalises && plan.lossy && plan.streams;
    plan.limitsTheRide = options.limiter && ! plan.normalises;
    plan.writtenFile = writtenFileOf (plan);

    // A lossless file holds what it was given, rounded and dithered, wherever nothing passed full
    // scale (the limiter keeps to a ceiling of 0 dBTP at most; floats are never clipped): its
    // figures as written are then measured in line on the samples as stored, and the file is not
    // read back. Clipping would change them more than rounding; the figures before it are then
    // kept beside the file's own, read back.
    plan.measuredAsStored = ! plan.normalises && plan.writtenFile != WrittenFile::none && ! plan.lossy &&
                            (options.floatOutput || options.limiter);
    plan.countsClipping = ! plan.normalises && ! options.floatOutput;
    plan.watchesTheRide =
        options.meters != juce::File() || options.plot != juce::File() || options.report != juce::File();
    plan.measuresInputTruePeak = options.report != juce::File();
    return plan;
}

std::vector<std::pair<const juce::File*, const char*>> writtenFiles (const RenderOptions& options)
{
    return { { &options.output, "output" },
             { &options.meters, "meters file" },
             { &options.plot, "plot" },
             { &options.saveState, "state file" },
             { &options.report, "report" } };
}

bool looksAhead (const RenderOptions& options)
{
    return options.lookAhead.value_or (false);
}

juce::String inputName (const RenderOptions& options)
{
    return options.inputIsStandardInput ? juce::String ("standard input") : printedName (options.input);
}

juce::String outputName (const RenderOptions& options)
{
    return options.outputIsStandardOutput ? juce::String ("standard output") : printedName (options.output);
}

} // namespace quenvar::render
