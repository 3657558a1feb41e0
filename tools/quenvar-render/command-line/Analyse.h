#pragma once

#include "command-line/Options.h"
#include "report/LoudnessReport.h"

namespace quenvar::render
{
inline constexpr double defaultToleranceLu = 0.5;

// --analyse: measures every input without rendering it, several at a time as batch mode does:
// integrated loudness, loudness range, true peak, sample peak and RMS, one line each on standard
// output, and with --report a NAME.json each in the folder it names. With a loudness target or
// a true-peak limit in check, each line also says whether the file meets them, and the files
// that do not are named on standard error at the end. Returns the exit code: 0, 1 when a file
// does not meet the check or cannot be read, 2 when the inputs are refused as a whole. Needs no
// plug-in.
int analyseFiles (const BatchOptions& batch,
                  const RenderOptions& options,
                  const DeliveryCheck& check,
                  const juce::File& workingDirectory);

} // namespace quenvar::render
