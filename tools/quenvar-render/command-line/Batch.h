#pragma once

#include "command-line/Options.h"

namespace quenvar::render
{
// The batch unit: hands the inputs to workers, each rendering one file at a time with a plug-in
// it loads once. Refuses the whole batch before anything starts (exit 2) when two inputs would
// be written to one name, an output would overwrite an input, or a folder does not exist. A file
// that fails is reported by name and the others go on. Returns the exit code: 0, 1 when any file
// failed, 128 plus the signal's number after an interruption. The message thread must be the
// calling one: it serves the workers' plug-ins while they render.
int renderBatch (const BatchOptions& batch, const RenderOptions& options, const juce::File& workingDirectory);

} // namespace quenvar::render
