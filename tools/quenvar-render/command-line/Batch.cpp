#include "command-line/Batch.h"

#include "command-line/BatchNames.h"
#include "base/Failure.h"
#include "base/Interrupt.h"
#include "audio-files/OutputFormats.h"
#include "command-line/Progress.h"
#include "render/Render.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

namespace quenvar::render
{
namespace
{
    constexpr int coresPerOverlappedRender = 3;

    // The names a list holds: one a line, or each ended by a NUL with -0. A NUL in a list read
    // as lines would cut a name short and hide the ones after it, so it is refused.
    juce::StringArray readInputList (const BatchOptions& batch, const juce::File& workingDirectory)
    {
        const auto& listName = batch.inputsFrom;
        juce::MemoryBlock bytes;

        if (listName == "-")
        {
            const std::string text (std::istreambuf_iterator<char> (std::cin), std::istreambuf_iterator<char> {});
            bytes.append (text.data(), text.size());
        }
        else
        {
            const auto list = workingDirectory.getChildFile (listName);

            if (! list.existsAsFile())
                throw BatchRefusal { "the list of inputs " + list.getFullPathName() + " does not exist" };

            if (! list.loadFileAsData (bytes))
                throw BatchRefusal { "cannot read the list of inputs " + list.getFullPathName() };
        }

        const auto* begin = static_cast<const char*> (bytes.getData());
        const auto* end = begin + bytes.getSize();
        const auto holdsNul = std::find (begin, end, '\0') != end;

        if (holdsNul && ! batch.nullSeparated)
            throw BatchRefusal { "the list of inputs " +
                                 (listName == "-" ? juce::String ("on standard input") : listName) +
                                 " holds NUL bytes; give -0 (--null) to read names ended by NUL, as find -print0 "
                                 "writes them" };

        juce::StringArray names;

        if (batch.nullSeparated)
        {
            for (const auto* name = begin; name < end;)
            {
                const auto* nameEnd = std::find (name, end, '\0');

                if (nameEnd > name)
                    names.add (juce::String::fromUTF8 (name, static_cast<int> (nameEnd - name)));

                name = nameEnd + 1;
            }

            return names;
        }

        names.addLines (juce::String::fromUTF8 (begin, static_cast<int> (bytes.getSize())));
        names.removeEmptyStrings (true);
        return names;
    }

    void checkFolder (const juce::File& folder, const char* what)
    {
        if (folder != juce::File() && ! folder.isDirectory())
            throw BatchRefusal { juce::String ("the ") + what + " folder " + folder.getFullPathName() +
                                 " does not exist" };
    }

    // The identity of a file on disk, so that two names of one file compare equal.
    juce::String identityOf (const juce::File& file)
    {
        std::error_code error;
        const auto canonical = std::filesystem::weakly_canonical (file.getFullPathName().toStdString(), error);
        return error ? file.getFullPathName() : juce::String (canonical.string());
    }

    std::vector<BatchFile>
    planBatch (const BatchOptions& batch, const RenderOptions& options, const juce::File& workingDirectory)
    {
        checkFolder (batch.outputFolder, "output");
        checkFolder (options.meters, "meters");
        checkFolder (options.plot, "plot");
        checkFolder (options.saveState, "state");
        checkFolder (options.report, "report");

        const auto names = listBatchInputs (batch, workingDirectory);

        const auto* format = findOutputFormatByName (options.formatName);

        if (format != nullptr && options.floatOutput && ! format->writesFloat)
            throw BatchRefusal { "--float writes 32-bit float WAV; --format must be wav" };
        std::map<juce::String, juce::String> inputNames; // identity -> the input as given
        std::map<juce::String, juce::String> writtenBy;  // identity of a file written -> its input
        std::vector<BatchFile> files;

        for (const auto& name : names)
            inputNames.emplace (identityOf (workingDirectory.getChildFile (name)), name);

        for (const auto& name : names)
        {
            BatchFile file { name, options, 0 };
            auto& fileOptions = file.options;
            fileOptions.input = workingDirectory.getChildFile (name);
            file.inputBytes = std::max<juce::int64> (1, fileOptions.input.getSize());

            const auto audioExtension =
                format != nullptr ? juce::String (format->extensions.front()) : fileOptions.input.getFileExtension();
            fileOptions.output = perInputFile (batch.outputFolder, fileOptions.input, audioExtension);

            const std::pair<juce::File*, const char*> perInput[] = {
                { &fileOptions.meters, metersExtension },
                { &fileOptions.plot, plotExtension },
                { &fileOptions.saveState, stateExtension },
                { &fileOptions.report, reportExtension },
            };

            for (const auto& [target, extension] : perInput)
                if (*target != juce::File())
                    *target = perInputFile (*target, fileOptions.input, extension);

            for (const auto* written : { &fileOptions.output,
                                         &fileOptions.meters,
                                         &fileOptions.plot,
                                         &fileOptions.saveState,
                                         &fileOptions.report })
            {
                if (*written == juce::File())
                    continue;

                const auto identity = identityOf (*written);

                if (const auto input = inputNames.find (identity); input != inputNames.end())
                    throw BatchRefusal { written->getFullPathName() + " would overwrite the input " + input->second };

                if (const auto [earlier, added] = writtenBy.emplace (identity, name); ! added)
                    throw BatchRefusal { earlier->second + " and " + name + " would both be written to " +
                                         written->getFullPathName() };
            }

            files.push_back (std::move (file));
        }

        return files;
    }

    // The workers, and the message loop that serves their plug-ins meanwhile.
    class BatchRun
    {
    public:
        BatchRun (std::vector<BatchFile> filesToRender, int jobs, bool quiet, const BatchJob& jobForEachFile)
            : files (std::move (filesToRender)),
              job (jobForEachFile),
              numWorkers (
                  std::min (jobs > 0 ? jobs : juce::SystemStats::getNumCpus(), static_cast<int> (files.size()))),
              progress (static_cast<int> (files.size()), totalBytes (files), quiet)
        {
        }

        int run()
        {
            std::vector<std::thread> workers;

            for (int i = 0; i < numWorkers; ++i)
                workers.emplace_back ([this] { work(); });

            while (workersDone.load() < numWorkers)
            {
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
                progress.draw();
            }

            for (auto& worker : workers)
                worker.join();

            progress.finish();

            if (const auto signalNumber = pendingInterrupt(); signalNumber != 0)
            {
                const auto notWritten = static_cast<int> (files.size()) - filesWritten.load();
                progress.printError ("quenvar-render: interrupted; " + juce::String (notWritten) + " of " +
                                     juce::String (files.size()) + " files were not written");
                return exitInterruptedBase + signalNumber;
            }

            return notPassedNames.isEmpty() ? exitSuccess : exitFailure;
        }

        juce::StringArray notPassed() const
        {
            return notPassedNames;
        }

    private:
        static juce::int64 totalBytes (const std::vector<BatchFile>& files)
        {
            juce::int64 total = 0;

            for (const auto& file : files)
                total += file.inputBytes;

            return total;
        }

        void noteNotPassed (const BatchFile& file)
        {
            const std::scoped_lock guard (notPassedLock);
            notPassedNames.add (file.name);
        }

        void work()
        {
            RenderContext context;
            // A file's stages take about three cores; with more workers than that allows, the
            // workers alone keep the cores busy.
            context.overlapStages = numWorkers * coresPerOverlappedRender <= juce::SystemStats::getNumCpus();
            context.printWarning = [this] (const juce::String& line) { progress.printError (line); };

            for (;;)
            {
                const auto index = static_cast<size_t> (nextFile++);

                if (index >= files.size() || pendingInterrupt() != 0)
                    break;

                const auto& file = files[index];
                context.makeProgress = [this, &file] (const StreamInfo& stream)
                { return progress.fileObserver (file.inputBytes, stream); };

                try
                {
                    const auto outcome = job (file, context);
                    ++filesWritten;

                    if (outcome.summary.isNotEmpty())
                        progress.printOutput (outcome.summary);

                    if (! outcome.passed)
                        noteNotPassed (file);
                }
                catch (const Failure& failure)
                {
                    noteNotPassed (file);
                    progress.printError ("quenvar-render: " + file.name + ": " + failure.message);
                }
                catch (const Interrupted&)
                {
                    break;
                }
                catch (const std::exception& exception)
                {
                    noteNotPassed (file);
                    progress.printError ("quenvar-render: " + file.name + ": " + exception.what());
                }

                progress.fileFinished (file.inputBytes);
            }

            context.plugin.reset(); // on the message thread, which still runs its loop
            ++workersDone;
        }

        const std::vector<BatchFile> files;
        const BatchJob& job;
        const int numWorkers;
        BatchProgressBar progress;
        std::atomic<int> nextFile { 0 };
        std::atomic<int> workersDone { 0 };
        std::atomic<int> filesWritten { 0 };
        std::mutex notPassedLock;
        juce::StringArray notPassedNames;
    };
} // namespace

int renderBatch (const BatchOptions& batch, const RenderOptions& options, const juce::File& workingDirectory)
{
    std::vector<BatchFile> files;

    try
    {
        files = planBatch (batch, options, workingDirectory);
    }
    catch (const BatchRefusal& refusal)
    {
        std::cerr << "quenvar-render: " << refusal.message << "; nothing was rendered" << std::endl;
        return exitBadCommand;
    }

    juce::StringArray notRendered;
    return runBatch (
        std::move (files),
        batch.jobs,
        options.quiet,
        [] (const BatchFile& file, RenderContext& context)
        { return BatchOutcome { renderFile (file.options, context) }; },
        notRendered);
}

juce::StringArray listBatchInputs (const BatchOptions& batch, const juce::File& workingDirectory)
{
    auto names = batch.inputs;

    if (batch.inputsFrom.isNotEmpty())
        names.addArray (readInputList (batch, workingDirectory));

    if (names.isEmpty())
        throw BatchRefusal { "the list of inputs " + batch.inputsFrom + " is empty" };

    return names;
}

int runBatch (std::vector<BatchFile> files, int jobs, bool quiet, const BatchJob& job, juce::StringArray& notPassed)
{
    BatchRun run (std::move (files), jobs, quiet, job);
    const auto exitCode = run.run();
    notPassed = run.notPassed();
    return exitCode;
}

} // namespace quenvar::render
