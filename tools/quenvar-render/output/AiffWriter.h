#pragma once

#include "output/PcmWriter.h"

#include <memory>

namespace quenvar::render
{
// The tool's AIFF writer, for files: the samples in big-endian frames after a header of its
// own making (AiffHeader), laid out first for no samples and written again over itself by
// finish(), its sizes then known: nothing is patched once the file is closed. A write that
// would take the samples past what the 32-bit sizes hold fails, and full() then says so.
class AiffWriter : public PcmWriter
{
public:
    // The output must outlive the writer and seek back to its start; chunks are aiffChunksFor's.
    static std::unique_ptr<AiffWriter>
    forFile (juce::OutputStream& output, const PcmSampleLayout& layout, const juce::MemoryBlock& chunks);

    // The pad byte after odd-length samples and the final header.
    bool finish() override;

private:
    AiffWriter (juce::OutputStream& output, const PcmSampleLayout& layout, const juce::MemoryBlock& chunks);

    juce::MemoryBlock chunks;
};

} // namespace quenvar::render
