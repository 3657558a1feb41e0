#pragma once

#include "render/RenderOptions.h"

namespace quenvar::render
{
// Renders one file as the options say, with a progress bar on a terminal; reports errors on
// standard error and the summary on standard output. Returns the process's exit code.
int render (const RenderOptions& options);
} // namespace quenvar::render
