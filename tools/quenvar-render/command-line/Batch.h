#pragma once

#include "command-line/BatchNames.h"
#include "command-line/Options.h"
#include "render/Render.h"

#include <functional>

namespace quenvar::render
{
// The batch unit: hands the inputs to workers, each rendering one file at a time with a plug-in
// it loads once. Refuses the whole batch before anything starts (exit 2) when two inputs would
// be written to one name, an output would overwrite an input, or a folder to write into cannot
// be made. A file that fails is reported by name and the others go on; with skipExisting, a file
// whose output exists is left as it is and counted as skipped. Returns the exit code: 0, 1 when any file
// failed, 128 plus the signal's number after an interruption. The message thread must be the
// calling one: it serves the workers' plug-ins while they render.
int renderBatch (const BatchOptions& batch, const RenderOptions& options, const juce::File& workingDirectory);

// Thrown when a batch is refused as a whole, before anything starts.
struct BatchRefusal
{
    juce::String message;
};

// The inputs as given and those of --inputs-from, a folder standing for every audio file below
// it (by extension; hidden files and folders, which the tool's temporaries are, skipped, and so
// are the folders the batch writes into, writtenFolders). Throws BatchRefusal when there are
// none, or a folder holds none or cannot be listed.
std::vector<BatchInput> listBatchInputs (const BatchOptions& batch,
                                         const juce::File& workingDirectory,
                                         const std::vector<juce::File>& writtenFolders);

// Makes a folder the batch writes into where it is missing, its parents too; throws BatchRefusal
// when it cannot. A folder that is not set (juce::File()) is left alone.
void makeBatchFolder (const juce::File& folder, const char* what);

// The folder of each file a render writes, made where missing (the mirrored tree below a batch's
// folders); throws Failure when one cannot be.
void makeFoldersOf (const RenderOptions& options);

struct BatchFile
{
    juce::String name; // the input as messages name it (printedName)
    RenderOptions options;
    juce::int64 inputBytes;
};

// What one file's job found: the line it prints, and whether the file passed (a job that
// throws Failure has failed).
struct BatchOutcome
{
    juce::String summary;
    bool passed = true;
};

using BatchJob = std::function<BatchOutcome (const BatchFile&, RenderContext&)>;

// Runs the job on every file, jobs at a time (0: one per core), with the batch's progress bar
// and the message loop serving the workers meanwhile. Returns the exit code as renderBatch does,
// 1 also when a file did not pass; notPassed gets the names of those that failed or did not pass.
int runBatch (std::vector<BatchFile> files, int jobs, bool quiet, const BatchJob& job, juce::StringArray& notPassed);

} // namespace quenvar::render
