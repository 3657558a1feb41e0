#pragma once

#include "audio-files/OutputEncoding.h"
#include "base/BlockSink.h"
#include "base/StreamInfo.h"

#include <memory>

namespace quenvar::render
{
// The sink of an .m4a output: AAC at a bitrate (0 for the default), or lossless ALAC, rounded
// and dithered as every integer output is; the stream's tags as MP4 metadata.
std::unique_ptr<BlockSink> makeM4aOutputSink (const juce::File& target,
                                              const StreamInfo& stream,
                                              bool lossless,
                                              const SampleFormat& sampleFormat,
                                              int bitrateKbps);

} // namespace quenvar::render
