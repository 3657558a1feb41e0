#pragma once

#include "command-line/Options.h"
#include "render/Render.h"

#include <functional>

namespace quenvar::render
{
// The batch unit: hands the inputs to workers, each rendering one file at a time with a plug-in
// it loads once. Refuses the whole batch before anything starts (exit 2) when two inputs would
// be written to one name, an output would overwrite an input, or a folder does not exist. A file
// that fails is reported by name and the others go on. Returns the exit code: 0, 1 when any file
// failed, 128 plus the signal's number after an interruption. The message thread must be the
// calling one: it serves the workers' plug-ins while they render.
int renderBatch (const BatchOptions& batch, const RenderOptions& options, const juce::File& workingDirectory);

// Thrown when a batch is refused as a whole, before anything starts.
struct BatchRefusal
{
    juce::String message;
};

// The inputs as given and those of --inputs-from; throws BatchRefusal when there are none.
juce::StringArray listBatchInputs (const BatchOptions& batch, const juce::File& workingDirectory);

struct BatchFile
{
    juce::String name; // the input as given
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
