#pragma once

#include "render/Render.h"

namespace quenvar::render
{
// The line a finished render is summed up in (without a newline).
juce::String summaryLine (const RenderOptions& options, const RenderOutcome& outcome);

// What the user should know of a finished render, a line each: a truncated input, samples
// clipped, a true peak past the limit, a loudness target missed.
void warnAbout (const RenderOptions& options, const RenderContext& context, const RenderOutcome& outcome);

} // namespace quenvar::render
