/*
 * Lays a header down first, lets the samples follow, then returns in finish() to write the header
 * again for the byte count reached. The two factories differ in header and ending: a file's end
 * adds the chunks after the data and must seek back, a stream's tries the seek and carries on
 * without it. The inherited failed flag gathers errors from the first header on, and finish()
 * reports them.
 */
#include "output/WavWriter.h"

namespace quenvar::render
{
std::unique_ptr<WavWriter>
WavWriter::forFile (juce::OutputStream& output, const PcmSampleLayout& layout, const WavChunks& chunks)
{
    std::unique_ptr<WavWriter> writer (new WavWriter (output, layout, false, chunks));
    // For no samples yet, but as long as the final header, so the samples already start at their
    // lasting place.
    const auto header = wavFileHeader (layout, chunks, 0, chunks.afterData.getSize());
    writer->failed = ! output.write (header.getData(), header.getSize());
    return writer;
}

std::unique_ptr<WavWriter>
WavWriter::forStream (juce::OutputStream& output, const PcmSampleLayout& layout, juce::int64 knownLengthInSamples)
{
    std::unique_ptr<WavWriter> writer (new WavWriter (output, layout, true));
    // A length too large for the fields also becomes -1. With 6-byte frames, 1000 samples declare
    // 6000 bytes.
    writer->declaredDataBytes =
        declarableStreamDataBytes (knownLengthInSamples < 0 ? -1 : knownLengthInSamples * layout.bytesPerFrame());
    const auto header = wavStreamHeader (layout, writer->declaredDataBytes);
    writer->failed = ! output.write (header.getData(), header.getSize());
    return writer;
}

WavWriter::WavWriter (juce::OutputStream& outputToUse,
                      const PcmSampleLayout& layoutToUse,
                      bool isStreamed,
                      const WavChunks& chunksToWrite)
    : PcmWriter (outputToUse, layoutToUse, PcmByteOrder::wav), streamed (isStreamed), chunks (chunksToWrite)
{
}

bool WavWriter::finish()
{
    return streamed ? finishStream() : finishFile();
}

bool WavWriter::finishFile()
{
    // Nine data bytes take one zero after them, which the RIFF size from wavFileHeader counts too.
    // Once failed is set, the || skips the writes that follow.
    if ((dataBytes & 1) != 0)
        failed = failed || ! output.writeByte (0);

    // An empty block has no data at all, which JUCE's file stream would still copy from.
    failed = failed ||
             (! chunks.afterData.isEmpty() && ! output.write (chunks.afterData.getData(), chunks.afterData.getSize()));
    const auto header = wavFileHeader (layout, chunks, dataBytes, chunks.afterData.getSize());
    failed = failed || ! output.setPosition (headerPosition) || ! output.write (header.getData(), header.getSize());
    output.flush();
    return ! failed;
}

bool WavWriter::finishStream()
{
    // Kept so that the pad byte below lands after the samples and not after the rewritten header.
    const auto end = output.getPosition();

    // Where the seek is refused, the first header stands, and declaredDataBytes still says what it
    // gave.
    if (output.setPosition (headerPosition))
    {
        declaredDataBytes = declarableStreamDataBytes (static_cast<juce::int64> (dataBytes));
        const auto header = wavStreamHeader (layout, declaredDataBytes);
        failed = failed || ! output.write (header.getData(), header.getSize()) || ! output.setPosition (end);
    }

    // With 9 bytes written, a declared 9 gets the pad, while -1 or a different length known up
    // front does not.
    if ((dataBytes & 1) != 0 && declaredDataBytes == static_cast<juce::int64> (dataBytes))
        failed = failed || ! output.writeByte (0);

    output.flush();
    return ! failed;
}

} // namespace quenvar::render
