#pragma once

#include "base/BlockSink.h"
#include "base/StreamInfo.h"
#include "output/OutputEncoding.h"
#include "output/OutputTarget.h"

#include <memory>

namespace quenvar::render
{
// A WAV or an AIFF file through the tool's own writers, into a hidden temporary file beside
// target that commit() renames over it, with the stream's metadata; throws Failure when it
// cannot be made.
std::unique_ptr<BlockSink>
makeWavSink (const juce::File& target, const StreamInfo& stream, const SampleFormat& sampleFormat);
std::unique_ptr<BlockSink>
makeAiffSink (const juce::File& target, const StreamInfo& stream, const SampleFormat& sampleFormat);

// The same into a stream (standard output, a pipe, a device), which the sink then owns: the
// plain header, and no metadata, which would have to come before audio of a known size.
std::unique_ptr<BlockSink>
makeWavSink (std::unique_ptr<StreamedOutput> output, const StreamInfo& stream, const SampleFormat& sampleFormat);

} // namespace quenvar::render
