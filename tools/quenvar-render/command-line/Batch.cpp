/*
 * Plans a batch of files and runs a job on each with a pool of worker threads. renderBatch has
 * planBatch expand the inputs, derive the files to be written and refuse clashes, all before any
 * rendering. runBatch, which takes any job, gives the list to BatchRun: workers draw files from a
 * shared atomic index while the calling thread keeps the message loop and the progress bar going.
 * BatchRefusal stops the whole batch before it starts, whereas a Failure thrown by a job costs
 * only that file.
 */
#include "command-line/Batch.h"

#include "output/OutputFormats.h"
#include "input/Source.h"
#include "base/Failure.h"
#include "base/Interrupt.h"
#include "output/OutputTarget.h"
#include "base/PrintedNames.h"
#include "command-line/BatchNames.h"
#include "command-line/BatchReports.h"
#include "command-line/Progress.h"
#include "report/RenderFile.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace quenvar::render
{
namespace
{
    constexpr int coresPerOverlappedRender = 3;

    // "the list of inputs NAME", or "the list of inputs on standard input".
    juce::String listNamed (const BatchOptions& batch, const juce::File& workingDirectory)
    {
        return "the list of inputs " + (batch.inputsFrom == "-"
                                            ? juce::String ("on standard input")
                                            : printedName (workingDirectory.getChildFile (batch.inputsFrom)));
    }

    // The names a list holds: one a line, or each ended by a NUL with -0. A NUL in a list read
    // as lines would cut a name short and hide the ones after it, so it is refused.
    juce::StringArray readInputList (const BatchOptions& batch, const juce::File& workingDirectory)
    {
        juce::MemoryBlock bytes;

        if (batch.inputsFrom == "-")
        {
            // Standard input is read to its end before anything is split, so the search for NUL
            // bytes sees the whole list.
            const std::string text (std::istreambuf_iterator<char> (std::cin), std::istreambuf_iterator<char> {});
            bytes.append (text.data(), text.size());
        }
        else
        {
            const auto list = workingDirectory.getChildFile (batch.inputsFrom);

            if (! list.existsAsFile())
                throw BatchRefusal { listNamed (batch, workingDirectory) + " does not exist" };

            if (! list.loadFileAsData (bytes))
                throw BatchRefusal { "cannot read " + listNamed (batch, workingDirectory) };
        }

        const auto* begin = static_cast<const char*> (bytes.getData());
        const auto* end = begin + bytes.getSize();
        const auto holdsNul = std::find (begin, end, '\0') != end;

        // Tested on the raw bytes, before they are decoded into strings that would end at the
        // first NUL.
        if (holdsNul && ! batch.nullSeparated)
            throw BatchRefusal { listNamed (batch, workingDirectory) +
                                 " holds NUL bytes; give -0 (--null) to read names ended by NUL, as find -print0 "
                                 "writes them" };

        juce::StringArray names;

        if (batch.nullSeparated)
        {
            std::istringstream list (std::string (begin, end));

            // A last name without a closing NUL is still taken, and empty names are dropped: "a",
            // NUL, NUL, "b" gives a and b. Line breaks stay part of a name.
            for (std::string name; std::getline (list, name, '\0');)
                if (! name.empty())
                    names.add (juce::String::fromUTF8 (name.data(), static_cast<int> (name.size())));

            return names;
        }

        names.addLines (juce::String::fromUTF8 (begin, static_cast<int> (bytes.getSize())));
        // The argument makes lines of nothing but white space count as empty too.
        names.removeEmptyStrings (true);
        return names;
    }

    // The identity of a file on disk, so that two names of one file compare equal.
    juce::String identityOf (const juce::File& file)
    {
        std::error_code error;
        // The weak form resolves links in the part of the path that exists and only tidies the
        // rest, so it also works for outputs not yet written. If link points to real, link/x.wav
        // and real/x.wav get one identity. On an error the plain full path has to do.
        const auto canonical = std::filesystem::weakly_canonical (file.getFullPathName().toStdString(), error);
        return error ? file.getFullPathName() : juce::String (canonical.string());
    }

    // Needs a path that ends in a name, as the entries of a directory iterator do, since front()
    // on an empty string is undefined.
    bool isHidden (const std::filesystem::path& path)
    {
        return path.filename().string().front() == '.';
    }

    // Every audio file below a folder, sorted by its path there; a folder written into is not
    // entered, nor is a link to a folder (which could lead round in a loop).
    std::vector<BatchInput> audioFilesBelow (const juce::File& folder, const std::set<juce::String>& writtenFolders)
    {
        namespace fs = std::filesystem;
        const fs::path root (folder.getFullPathName().toStdString());
        std::vector<BatchInput> found;
        std::error_code error;

        // Uses the error-code forms, which end the loop at the first problem instead of throwing.
        // One subfolder that cannot be read therefore refuses the batch below, rather than quietly
        // shortening the list.
        for (fs::recursive_directory_iterator entry (root, error), end; ! error && entry != end;
             entry.increment (error))
        {
            const auto& path = entry->path();

            if (isHidden (path) ||
                (entry->is_directory() && writtenFolders.count (identityOf (juce::File (path.string())))))
            {
                // Keeps the iterator from descending into this entry; continue alone would skip
                // the folder but still visit what it holds.
                entry.disable_recursion_pending();
                continue;
            }

            const juce::File file (path.string());

            if (entry->is_regular_file() && hasReadableExtension (file))
            {
                // The input's place in the tree: for root coll, coll/A/talk.flac gives "A". A file
                // directly in root gives ".", which is turned into the empty string that stands
                // for no subfolder.
                const auto below = path.parent_path().lexically_relative (root).generic_string();
                found.push_back ({ file, below == "." ? juce::String() : juce::String (below) });
            }
        }

        if (error)
            throw BatchRefusal { "cannot list the folder " + printedName (folder) + ": " + error.message() };

        if (found.empty())
            throw BatchRefusal { "the folder " + printedName (folder) + " holds no audio file (" +
                                 readableFormatList() + ")" };

        // Directory iteration has no set order, so sorting keeps the order of work and of messages
        // repeatable.
        std::sort (found.begin(), found.end(), [] (const auto& a, const auto& b) { return a.file < b.file; });
        return found;
    }

    // What is left to do after planning. The files and numSkipped together add up to the number of
    // inputs.
    struct BatchPlan
    {
        std::vector<BatchFile> files;
        int numSkipped = 0; // with --skip-existing, those whose outputs exist
    };

    // Turns the shared options into one set for each file. Throws BatchRefusal on a conflict,
    // before any folder has been made.
    BatchPlan planBatch (const BatchOptions& batch, const RenderOptions& options, const juce::File& workingDirectory)
    {
        // In a batch these options name folders, not files; one that is not set is an empty
        // juce::File.
        const std::pair<juce::File, const char*> folders[] = {
            { batch.outputFolder, "output" }, { options.meters, "meters" }, { options.plot, "plot" },
            { options.saveState, "state" },   { reportFolder (options.report), "report" },
        };
        std::vector<juce::File> writtenFolders;

        for (const auto& [folder, what] : folders)
            if (folder != juce::File())
                writtenFolders.push_back (folder);

        // Folders written into are left out of the search, so results of an earlier run lying
        // below an input folder are not taken as inputs.
        const auto inputs = listBatchInputs (batch, workingDirectory, writtenFolders);

        if (const auto refusal = reportRefusal (options.report, inputs.size()); refusal.isNotEmpty())
            throw BatchRefusal { refusal };

        // Null when no format goes by that name; each output then keeps the extension of its own
        // input.
        const auto* format = findOutputFormatByName (options.formatName);

        if (format != nullptr && options.floatOutput && ! format->writesFloat)
            throw BatchRefusal { "--float writes 32-bit float WAV; --format must be wav" };
        std::map<juce::String, juce::File> inputFiles; // identity -> the input
        std::map<juce::String, BatchInput> writtenBy;  // identity of a file written -> its input
        BatchPlan plan;

        // A pass of its own, because an output must be compared with all the inputs, including
        // those that come later in the list.
        for (const auto& input : inputs)
            inputFiles.emplace (identityOf (input.file), input.file);

        for (const auto& input : inputs)
        {
            BatchFile file { printedName (input.file), options, 0 };
            auto& fileOptions = file.options;
            fileOptions.input = input.file;
            // At least one byte, so that the progress total of a batch with files is not zero.
            file.inputBytes = std::max<juce::int64> (1, fileOptions.input.getSize());

            const auto audioExtension =
                format != nullptr ? juce::String (format->extensions.front()) : fileOptions.input.getFileExtension();
            fileOptions.output = perInputFile (batch.outputFolder, input, audioExtension);

            const std::pair<juce::File*, const char*> perInput[] = {
                { &fileOptions.meters, metersExtension },
                { &fileOptions.plot, plotExtension },
                { &fileOptions.saveState, stateExtension },
            };

            // Replaces the folder copied from the shared options with this input's own file in it:
            // a plot folder P and the input A/talk.flac found below a given folder make
            // P/A/talk.png.
            for (const auto& [target, extension] : perInput)
                if (*target != juce::File())
                    *target = perInputFile (*target, input, extension);

            fileOptions.report = reportOf (options.report, input);

            for (const auto& [written, what] : writtenFiles (fileOptions))
            {
                if (*written == juce::File())
                    continue;

                // Compared by identity and not by spelling, so an output that reaches an input
                // through a link is still recognised.
                const auto identity = identityOf (*written);

                if (const auto found = inputFiles.find (identity); found != inputFiles.end())
                    throw BatchRefusal { printedName (*written) + " would overwrite the input " +
                                         printedName (found->second) };

                // A failed emplace leaves the earlier owner in place, which gives the message both
                // inputs.
                if (const auto [earlier, added] = writtenBy.emplace (identity, input); ! added)
                    throw BatchRefusal { describeClash (earlier->second, input, "written to", *written) };
            }

            // Decided after the clash checks, so a skipped file still takes part in them. Only the
            // audio output counts: a missing plot or meters file does not bring the input back
            // into the batch.
            if (batch.skipExisting && holdsWrittenFile (fileOptions.output))
                ++plan.numSkipped;
            else
                plan.files.push_back (std::move (file));
        }

        // Comes last, so that a refusal above leaves the disk as it was.
        for (const auto& [folder, what] : folders)
            makeBatchFolder (folder, what);

        return plan;
    }

    // Whether a message names a file (as printedName gives it) as a word of its own, not as the
    // end or the start of another path.
    bool namesFile (const juce::String& message, const juce::String& name)
    {
        // Looks at each occurrence in turn, since the first may be part of a longer path. For
        // x.wav, "clips/x.wav is bad" does not match because a slash stands before it, while
        // "x.wav: bad" does.
        for (auto at = message.indexOf (name); at >= 0; at = message.indexOf (at + 1, name))
        {
            // At the end of the message this reads the terminating zero, which the test below
            // accepts as the end of a word.
            const auto after = message[at + name.length()];

            if ((at == 0 || message[at - 1] == ' ') && (after == 0 || juce::String (" :;,)").containsChar (after)))
                return true;
        }

        return false;
    }

    // A failed file's line: the input's name in front of what went wrong, unless that names it
    // already ("clips/x.wav is not an audio file ...").
    juce::String namedOnce (const BatchFile& file, const juce::String& message)
    {
        return namesFile (message, file.name) ? message : file.name + ": " + message;
    }

    // The workers, and the message loop that serves their plug-ins meanwhile.
    class BatchRun
    {
    public:
        // Zero or fewer jobs means one per core, and there are no more workers than files: 8 cores
        // and 3 files make 3 workers. The counts read the member files, as the parameter has
        // already been moved from.
        BatchRun (std::vector<BatchFile> filesToRender, int jobs, bool quiet, const BatchJob& jobForEachFile)
            : files (std::move (filesToRender)),
              job (jobForEachFile),
              numWorkers (
                  std::min (jobs > 0 ? jobs : juce::SystemStats::getNumCpus(), static_cast<int> (files.size()))),
              progress (static_cast<int> (files.size()), totalBytes (files), quiet)
        {
        }

        // Call it once, on the message thread. With no files it starts no worker and returns
        // success.
        int run()
        {
            std::vector<std::thread> workers;

            for (int i = 0; i < numWorkers; ++i)
                workers.emplace_back ([this] { work(); });

            // Joining at once would block the message loop that the workers' plug-ins rely on, so
            // this thread serves it in slices of 10 ms and redraws the bar between them until the
            // last worker has signed off.
            while (workersDone.load() < numWorkers)
            {
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
                progress.draw();
            }

            for (auto& worker : workers)
                worker.join();

            progress.finish();

            // An interruption takes precedence over failed files in the exit code. The count takes
            // in those that failed as well as those not started or cut short.
            if (const auto signalNumber = pendingInterrupt(); signalNumber != 0)
            {
                const auto notWritten = static_cast<int> (files.size()) - filesWritten.load();
                progress.printLine (stderr,
                                    "quenvar-render: interrupted; " + juce::String (notWritten) + " of " +
                                        juce::String (files.size()) + " files were not written");
                return exitInterruptedBase + signalNumber;
            }

            // Read without the lock, which is fine only because the workers have been joined.
            return notPassedNames.isEmpty() ? exitSuccess : exitFailure;
        }

        // Takes no lock, so call it only after run() has returned.
        juce::StringArray notPassed() const
        {
            return notPassedNames;
        }

    private:
        // Static because it is called from the constructor's initialiser list, before the object
        // is complete.
        static juce::int64 totalBytes (const std::vector<BatchFile>& files)
        {
            juce::int64 total = 0;

            for (const auto& file : files)
                total += file.inputBytes;

            return total;
        }

        // Several workers may get here at once, hence the lock around the shared list.
        void noteNotPassed (const BatchFile& file)
        {
            const std::scoped_lock guard (notPassedLock);
            notPassedNames.add (file.name);
        }

        // The body of one worker. Its context lives across files, so a plug-in held there can
        // serve the next file without being loaded again.
        void work()
        {
            RenderContext context;
            // A file's stages take about three cores; with more workers than that allows, the
            // workers alone keep the cores busy.
            context.overlapStages = numWorkers * coresPerOverlappedRender <= juce::SystemStats::getNumCpus();
            context.printWarning = [this] (const juce::String& line) { progress.printLine (stderr, line); };

            for (;;)
            {
                // The atomic increment gives each index to exactly one worker. The counter runs
                // past the end, once for each worker that finds nothing left.
                const auto index = static_cast<size_t> (nextFile++);

                if (index >= files.size() || pendingInterrupt() != 0)
                    break;

                const auto& file = files[index];
                // Set anew for each file, because the observer is weighted by that file's size.
                // The reference stays valid since files is const for the whole run.
                context.makeProgress = [this, &file] (const StreamInfo& stream)
                { return progress.fileObserver (file.inputBytes, stream); };

                try
                {
                    const auto outcome = job (file, context);
                    // Counts jobs that ran to their end, even when the outcome below is not a
                    // pass.
                    ++filesWritten;

                    // Standard output may hold the file's report.
                    if (outcome.summary.isNotEmpty())
                        progress.printLine (takesStandardOutput (file.options) ? stderr : stdout, outcome.summary);

                    if (! outcome.passed)
                        noteNotPassed (file);
                }
                catch (const Failure& failure)
                {
                    noteNotPassed (file);
                    progress.printLine (stderr, "quenvar-render: " + namedOnce (file, failure.message));
                }
                catch (const Interrupted&)
                {
                    // Ends this worker without noting the file as failed; run() reports the
                    // interruption for the batch as a whole. The clean-up after the loop still
                    // takes place.
                    break;
                }
                catch (const std::exception& exception)
                {
                    // An exception that left the thread's function would end the whole program, so
                    // it is turned into a failure of this one file.
                    noteNotPassed (file);
                    progress.printLine (stderr, "quenvar-render: " + namedOnce (file, exception.what()));
                }

                // Failed files are counted as finished too, so the bar still reaches its total.
                progress.fileFinished (file.inputBytes);
            }

            context.plugin.reset(); // on the message thread, which still runs its loop
            // Must stay the last step: once all workers are counted, run() stops serving messages,
            // which the release of the plug-in above still needs.
            ++workersDone;
        }

        // The order of declaration matters here: numWorkers and progress are initialised from
        // files, so it has to come before them.
        const std::vector<BatchFile> files;
        // Only a reference, so the caller's job must outlive this object.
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
    BatchPlan plan;

    try
    {
        plan = planBatch (batch, options, workingDirectory);
    }
    catch (const BatchRefusal& refusal)
    {
        std::cerr << "quenvar-render: " << refusal.message << "; nothing was rendered" << std::endl;
        return exitBadCommand;
    }

    // Counted before the plan's files are moved away, and with the skipped ones, so that the note
    // below gives the full number of inputs.
    const auto numFiles = static_cast<int> (plan.files.size()) + plan.numSkipped;
    juce::StringArray notRendered;
    const auto exitCode = runBatch (
        std::move (plan.files),
        batch.jobs,
        options.quiet,
        [] (const BatchFile& file, RenderContext& context)
        {
            makeFoldersOf (file.options);
            // passed keeps its default of true, so a render counts as failed only by throwing.
            return BatchOutcome { renderFile (file.options, context) };
        },
        notRendered);

    // Goes to standard error when standard output carries a file's own data, so that the note does
    // not end up in it.
    if (plan.numSkipped > 0 && ! options.quiet)
        (takesStandardOutput (options) ? std::cerr : std::cout)
            << "skipped " << plan.numSkipped << " of " << numFiles << " files, whose outputs exist (--skip-existing)"
            << std::endl;

    return exitCode;
}

std::vector<BatchInput> listBatchInputs (const BatchOptions& batch,
                                         const juce::File& workingDirectory,
                                         const std::vector<juce::File>& writtenFolders)
{
    // Names from the command line come first, then those of the list.
    auto names = batch.inputs;

    if (batch.inputsFrom.isNotEmpty())
        names.addArray (readInputList (batch, workingDirectory));

    if (names.isEmpty())
        throw BatchRefusal { listNamed (batch, workingDirectory) + " is empty" };

    std::set<juce::String> written;

    // Kept as identities, so that a written folder is recognised even when the search meets it
    // under another spelling.
    for (const auto& folder : writtenFolders)
        written.insert (identityOf (folder));

    std::vector<BatchInput> inputs;

    for (const auto& name : names)
    {
        const auto file = workingDirectory.getChildFile (name);

        // A folder named directly is searched even if the batch also writes into it; the exclusion
        // applies to the folders found below it.
        if (file.isDirectory())
        {
            const auto below = audioFilesBelow (file, written);
            inputs.insert (inputs.end(), below.begin(), below.end());
        }
        else
        {
            // Taken as it is, with no test here of existence or extension. The empty place in the
            // tree puts its results straight into the target folder.
            inputs.push_back ({ file, {} });
        }
    }

    return inputs;
}

// Workers make folders side by side: std::filesystem takes one made meanwhile by another as made.
void makeFoldersOf (const RenderOptions& options)
{
    for (const auto& [written, what] : writtenFiles (options))
    {
        if (*written == juce::File())
            continue;

        const auto folder = written->getParentDirectory();
        std::error_code error;
        std::filesystem::create_directories (folder.getFullPathName().toStdString(), error);

        // Throws Failure and not BatchRefusal: by now the batch is running, and only this file
        // should be lost.
        if (error)
            throw Failure { "cannot make the folder " + printedName (folder) + ": " + error.message() };
    }
}

void makeBatchFolder (const juce::File& folder, const char* what)
{
    if (folder == juce::File())
        return;

    std::error_code error;
    std::filesystem::create_directories (folder.getFullPathName().toStdString(), error);

    // Tests the folder itself as well as the error code, so a plain file of that name is refused
    // either way.
    if (error || ! folder.isDirectory())
        throw BatchRefusal { juce::String ("cannot make the ") + what + " folder " + printedName (folder) + ": " +
                             (error ? juce::String (error.message()) : juce::String ("a file is in the way")) };
}

// Returns only after all workers have been joined, so job may refer to the caller's local
// variables. notPassed is replaced, not added to, and its names are in the order the files
// finished.
int runBatch (std::vector<BatchFile> files, int jobs, bool quiet, const BatchJob& job, juce::StringArray& notPassed)
{
    BatchRun run (std::move (files), jobs, quiet, job);
    const auto exitCode = run.run();
    notPassed = run.notPassed();
    return exitCode;
}

} // namespace quenvar::render
