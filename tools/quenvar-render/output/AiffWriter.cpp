/*
 * Puts a provisional AIFF header at the start of the output, leaves the samples to PcmWriter, and
 * has finish() replace the header once dataBytes is known. Failures gather in one flag that
 * finish() reports.
 */
#include "output/AiffWriter.h"

#include "output/AiffHeader.h"

namespace quenvar::render
{
std::unique_ptr<AiffWriter>
AiffWriter::forFile (juce::OutputStream& output, const PcmSampleLayout& layout, const juce::MemoryBlock& chunks)
{
    std::unique_ptr<AiffWriter> writer (new AiffWriter (output, layout, chunks));
    const auto header = aiffFileHeader (layout, chunks, 0);
    writer->largestDataBytes = largestAiffDataBytes (header.getSize());
    writer->failed = ! output.write (header.getData(), header.getSize());
    return writer;
}

AiffWriter::AiffWriter (juce::OutputStream& outputToUse,
                        const PcmSampleLayout& layoutToUse,
                        const juce::MemoryBlock& chunksToWrite)
    : PcmWriter (outputToUse, layoutToUse, PcmByteOrder::aiff), chunks (chunksToWrite)
{
}

bool AiffWriter::finish()
{
    if ((dataBytes & 1) != 0)
        failed = failed || ! output.writeByte (0);

    const auto header = aiffFileHeader (layout, chunks, dataBytes);
    // An earlier failure short-circuits both the seek and the write, leaving the provisional
    // header in place.
    failed = failed || ! output.setPosition (headerPosition) || ! output.write (header.getData(), header.getSize());
    output.flush();
    return ! failed;
}

} // namespace quenvar::render
