#pragma once

#include "render/RenderOptions.h"

namespace quenvar::render
{
// Renders one file as the options say, with a progress bar on a terminal; reports errors on
// standard error and the summary on standard output. With skipExisting, an output file that
// exists already is left as it is, and nothing is rendered. Returns the process's exit code.
int render (const RenderOptions& options, bool skipExisting);
} // namespace quenvar::render
