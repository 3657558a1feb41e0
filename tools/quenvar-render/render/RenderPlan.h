#pragma once

#include "output/OutputFormats.h"
#include "output/OutputTarget.h"
#include "render/RenderOptions.h"

#include <utility>
#include <vector>

namespace quenvar::render
{
// The file the audio is in once written, which the figures of the file as written can be taken
// from (in line as stored, or read back).
enum class WrittenFile
{
    none,   // a stream cannot be read back: the figures are those of what went into the format
    output, // the output itself
    spool   // the file a lossy stream was written into first
};

// What one file's render takes, decided from its options before any audio is read: which sinks,
// observers and passes. A plain value, so that what a set of options leads to can be checked
// without a bundle or a file's audio.
struct RenderPlan
{
    const OutputFormat* format = nullptr;
    OutputTarget outputTarget;
    OutputSettings outputSettings; // for the output as named
    bool streams = false;          // standard output, a pipe, a device: nothing can be taken back
    bool lossy = false;

    // The look-ahead ride: the input spooled, then read a second time with the gains chosen.
    bool looksAhead = false;
    // A loudness target: the ride into a hidden float file first, then the delivery's passes at
    // a static gain over it.
    bool normalises = false;
    // A lossy stream with a target is written into a file first, to be decoded and copied on.
    bool spoolsOutput = false;
    // The limiter in the ride's own pass; with a target it runs in the delivery's passes instead.
    bool limitsTheRide = false;
    WrittenFile writtenFile = WrittenFile::none;
    // The figures of a lossless file measured in line on the samples as stored, not read back.
    bool measuredAsStored = false;
    bool countsClipping = false;
    // The meters, the plot or the report want the tool's own detector on the ride.
    bool watchesTheRide = false;
    // The report alone shows the input's true peak, the costliest figure.
    bool measuresInputTruePeak = false;
};

// Checks the files and the output's format, then plans the render. Throws Failure.
RenderPlan planRender (const RenderOptions& options);

// The files a render writes, with what each is called in messages; the output first. A file
// not written is juce::File().
std::vector<std::pair<const juce::File*, const char*>> writtenFiles (const RenderOptions& options);

bool looksAhead (const RenderOptions& options);

// The input and the output as messages name them.
juce::String inputName (const RenderOptions& options);
juce::String outputName (const RenderOptions& options);

} // namespace quenvar::render
