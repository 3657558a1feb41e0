#include "Render.h"

#include "Meters.h"
#include "Plot.h"
#include "Progress.h"
#include "QuenvarHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <filesystem>
#include <iostream>

namespace quenvar::render
{
namespace
{
    volatile std::sig_atomic_t interruptingSignal = 0;

    void noteInterrupt (int signalNumber)
    {
        interruptingSignal = signalNumber;
    }

    struct Failure
    {
        juce::String message;
        int exitCode = exitFailure;
    };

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
            return juce::String (what) + " " + file.getFullPathName() +
                   " is the input itself; refusing to overwrite it";

        if (file.isDirectory())
            return juce::String (what) + " " + file.getFullPathName() + " is a folder";

        if (! file.getParentDirectory().isDirectory())
            return "the folder " + file.getParentDirectory().getFullPathName() + " (for the " + what +
                   ") does not exist";

        return {};
    }

    juce::String checkFiles (const RenderOptions& options)
    {
        if (options.input.isDirectory())
            return "the input " + options.input.getFullPathName() + " is a folder, not an audio file";

        if (! options.input.existsAsFile())
            return "the input " + options.input.getFullPathName() + " does not exist";

        if (! juce::FileInputStream (options.input).openedOk())
            return "cannot read the input " + options.input.getFullPathName();

        const std::pair<const juce::File*, const char*> written[] = {
            { &options.output, "output" },
            { &options.meters, "meters file" },
            { &options.plot, "plot" },
            { &options.saveState, "state file" },
        };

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
            return "the state file " + options.startState.getFullPathName() + " does not exist";

        return {};
    }

    // The values the plug-in holds now, after the state and the options, in their own units.
    RiderSettings settingsOf (const hosting::HostedPlugin& plugin, const juce::File& bundle)
    {
        auto valueOf = [&] (const char* id)
        {
            auto* parameter = plugin.findParameter (id);

            if (parameter == nullptr)
                throw Failure { bundle.getFullPathName() + " is not Quenvar: it has no parameter " +
                                juce::String (id) };

            return makeRange (*findParameterInfo (id)).convertFrom0to1 (parameter->getValue());
        };

        RiderSettings settings;
        settings.minDb = valueOf (ParameterIds::min);
        settings.maxDb = valueOf (ParameterIds::max);
        settings.speedSeconds = valueOf (ParameterIds::speed);
        settings.rangeDb = valueOf (ParameterIds::range);
        settings.holdDb = valueOf (ParameterIds::hold);
        settings.windowMilliseconds = valueOf (ParameterIds::window);
        return settings;
    }

    juce::String describeSettings (const RiderSettings& settings)
    {
        return "min " + juce::String (settings.minDb, 1) + " dB, max " + juce::String (settings.maxDb, 1) +
               " dB, speed " + juce::String (settings.speedSeconds, 2) + " s, range " +
               juce::String (settings.rangeDb, 1) + " dB, hold " + juce::String (settings.holdDb, 1) + " dB, window " +
               juce::String (juce::roundToInt (settings.windowMilliseconds)) + " ms";
    }

    juce::String signedDb (double valueDb)
    {
        return (valueDb >= 0.0 ? "+" : "") + juce::String (valueDb, 1) + " dB";
    }

    class Renderer
    {
    public:
        explicit Renderer (const RenderOptions& renderOptions) : options (renderOptions)
        {
            formats.registerBasicFormats();
        }

        void run()
        {
            if (auto problem = checkFiles (options); problem.isNotEmpty())
                throw Failure { problem };

            auto* format = formats.findFormatForFileExtension (options.output.getFileExtension());

            if (format == nullptr)
                throw Failure { "cannot write " + options.output.getFileExtension().quoted() +
                                    " files; the output's extension must be .wav, .aiff, .flac or .ogg",
                                exitBadCommand };

            if (auto problem = OutputEncoding::check (*format, options.sampleFormat); problem.isNotEmpty())
                throw Failure { problem, exitBadCommand };

            openInput();
            loadPlugin();

            encoding = std::make_unique<OutputEncoding> (*format,
                                                         options.sampleFormat,
                                                         reader->sampleRate,
                                                         static_cast<int> (reader->numChannels),
                                                         options.keepMetadata ? readMetadata (options.input, *reader)
                                                                              : AudioMetadata(),
                                                         describeSettings (settings));

            juce::TemporaryFile temporaryOutput (options.output, juce::TemporaryFile::useHiddenFile);
            auto stream = temporaryOutput.getFile().createOutputStream();

            if (stream == nullptr)
                throw Failure { "cannot write in the folder " + options.output.getParentDirectory().getFullPathName() };

            auto writer = encoding->createWriter (std::move (stream));

            if (writer == nullptr)
                throw Failure { "cannot write " + format->getFormatName() + " with " +
                                juce::String (reader->numChannels) + " channels at " +
                                juce::String (reader->sampleRate, 0) + " Hz" };

            const auto startTime = juce::Time::getMillisecondCounterHiRes();
            processAll (*writer);
            writer.reset(); // flushes and closes the file before it is renamed

            if (auto result = encoding->finish (temporaryOutput.getFile()); result.failed())
                throw Failure { result.getErrorMessage() };

            if (! temporaryOutput.overwriteTargetFileWithTemporary())
                throw Failure { "cannot write " + options.output.getFullPathName() };

            writeExtras();
            printSummary ((juce::Time::getMillisecondCounterHiRes() - startTime) * 0.001);
        }

    private:
        void openInput()
        {
            reader.reset (formats.createReaderFor (options.input));

            if (reader == nullptr)
                throw Failure { options.input.getFullPathName() +
                                " is not an audio file that can be read (WAV, AIFF, FLAC or Ogg Vorbis)" };

            if (reader->numChannels < 1 || reader->numChannels > 2)
                throw Failure { options.input.getFullPathName() + " has " + juce::String (reader->numChannels) +
                                " channels; the plug-in takes mono or stereo only" };
        }

        void loadPlugin()
        {
            juce::String error;
            plugin = hosting::HostedPlugin::load (options.plugin,
                                                  reader->sampleRate,
                                                  options.blockSize,
                                                  static_cast<int> (reader->numChannels),
                                                  error);

            if (plugin == nullptr)
                throw Failure { error };

            if (options.startState != juce::File())
            {
                juce::MemoryBlock state;

                if (! options.startState.loadFileAsData (state))
                    throw Failure { "cannot read the state file " + options.startState.getFullPathName() };

                plugin->setState (state);
            }

            // Read once first, so that a plug-in other than Quenvar is refused before it is changed.
            settingsOf (*plugin, options.plugin);

            for (const auto& setting : options.parameters)
                plugin->setParameter (setting.info->id, setting.value);

            settings = settingsOf (*plugin, options.plugin);
        }

        void processAll (juce::AudioFormatWriter& writer)
        {
            const auto numChannels = static_cast<int> (reader->numChannels);
            const auto totalSamples = reader->lengthInSamples;
            juce::AudioBuffer<float> input (numChannels, options.blockSize);
            juce::AudioBuffer<float> block (numChannels, options.blockSize);

            BlockMeter meter (reader->sampleRate, numChannels, options.blockSize, settings);

            if (options.meters != juce::File())
            {
                csv = std::make_unique<MeterCsv> (options.meters);

                if (! csv->openedOk())
                    throw Failure { "cannot write in the folder " +
                                    options.meters.getParentDirectory().getFullPathName() };
            }

            if (options.plot != juce::File())
                plot =
                    std::make_unique<LevelPlot> (totalSamples,
                                                 reader->sampleRate,
                                                 settings,
                                                 options.input.getFileName() + "  |  " + describeSettings (settings));

            ProgressBar progress (static_cast<double> (totalSamples) / reader->sampleRate, options.quiet);

            for (juce::int64 position = 0; position < totalSamples; position += options.blockSize)
            {
                if (interruptingSignal != 0)
                {
                    progress.finish();
                    throw Failure { "interrupted; " + options.output.getFullPathName() + " was not written",
                                    exitInterruptedBase + interruptingSignal };
                }

                const auto length =
                    static_cast<int> (std::min<juce::int64> (options.blockSize, totalSamples - position));
                input.setSize (numChannels, length, false, false, true);
                block.setSize (numChannels, length, false, false, true);

                if (! reader->read (&input, 0, length, position, true, true))
                    throw Failure { "cannot read " + options.input.getFullPathName() + " at sample " +
                                    juce::String (position) };

                block.makeCopyOf (input, true);
                plugin->process (block);

                const auto meters = meter.measure (input, block, length);
                totals.add (input, block, length, meters);

                if (csv != nullptr)
                    csv->write (meters);

                if (plot != nullptr)
                    plot->add (meters);

                if (! encoding->write (writer, block, length))
                    throw Failure { "cannot write " + options.output.getFullPathName() + " (is the disk full?)" };

                progress.update (static_cast<double> (position + length) / reader->sampleRate);
            }

            progress.finish();
        }

        void writeExtras()
        {
            if (csv != nullptr)
                if (auto result = csv->commit(); result.failed())
                    throw Failure { result.getErrorMessage() };

            if (plot != nullptr)
                if (auto result = plot->writePng (options.plot); result.failed())
                    throw Failure { result.getErrorMessage() };

            if (options.saveState != juce::File())
            {
                juce::TemporaryFile temporary (options.saveState, juce::TemporaryFile::useHiddenFile);
                const auto state = plugin->getState();

                if (! temporary.getFile().replaceWithData (state.getData(), state.getSize()) ||
                    ! temporary.overwriteTargetFileWithTemporary())
                    throw Failure { "cannot write the state file " + options.saveState.getFullPathName() };
            }
        }

        void printSummary (double elapsedSeconds) const
        {
            if (options.quiet)
                return;

            const auto durationSeconds = static_cast<double> (reader->lengthInSamples) / reader->sampleRate;
            const auto realTimeFactor = durationSeconds / std::max (elapsedSeconds, 1.0e-6);

            const auto encodingText = encoding->describe();
            std::cout << options.output.getFileName() << ": " << juce::String (durationSeconds, 1) << " s, "
                      << (encodingText.isEmpty() ? juce::String() : encodingText + ", ") << "level "
                      << juce::String (totals.inputLevelDb(), 1) << " dB -> "
                      << juce::String (totals.outputLevelDb(), 1) << " dB RMS, gain " << signedDb (totals.lowestGainDb)
                      << " to " << signedDb (totals.highestGainDb) << ", rendered in "
                      << juce::String (elapsedSeconds, 2) << " s (" << juce::String (juce::roundToInt (realTimeFactor))
                      << "x real time)" << std::endl;
        }

        const RenderOptions& options;
        juce::AudioFormatManager formats;
        std::unique_ptr<juce::AudioFormatReader> reader;
        std::unique_ptr<hosting::HostedPlugin> plugin;
        std::unique_ptr<OutputEncoding> encoding;
        RiderSettings settings;
        RenderTotals totals;
        std::unique_ptr<MeterCsv> csv;
        std::unique_ptr<LevelPlot> plot;
    };
} // namespace

void stopRenderingOnInterrupt()
{
    std::signal (SIGINT, noteInterrupt);
    std::signal (SIGTERM, noteInterrupt);
}

int render (const RenderOptions& options)
{
    try
    {
        Renderer (options).run();
        return exitSuccess;
    }
    catch (const Failure& failure)
    {
        std::cerr << "quenvar-render: " << failure.message << std::endl;
        return failure.exitCode;
    }
}

} // namespace quenvar::render
