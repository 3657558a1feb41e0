#pragma once

#include "output/PcmWriter.h"
#include "output/WavHeader.h"

#include <memory>

namespace quenvar::render
{
// The tool's WAV writer, for files and streams alike: the samples in little-endian frames, with
// a header of its own making:
// - a file's carries the metadata's chunks, is laid out first for no samples and written again
//   over itself by finish(), its sizes then known (RF64's from 4 GiB of samples on), with the
//   iXML after the data: nothing is patched once the file is closed;
// - a stream's is the plain 44-byte header, with the sizes where the length is known up front
//   and otherwise the largest values its fields hold; where the stream can seek after all,
//   finish() writes the real sizes. Odd-length data gets RIFF's pad byte only where the header
//   gives its size: after "unknown" sizes a reader would take that byte for audio.
class WavWriter : public PcmWriter
{
public:
    // The output must outlive the writer, and a file's must seek back to its start.
    static std::unique_ptr<WavWriter>
    forFile (juce::OutputStream& output, const PcmSampleLayout& layout, const WavChunks& chunks);

    // knownLengthInSamples is negative when unknown.
    static std::unique_ptr<WavWriter>
    forStream (juce::OutputStream& output, const PcmSampleLayout& layout, juce::int64 knownLengthInSamples);

    // The pad byte, the chunks after the data and the final header.
    bool finish() override;

private:
    // The chunks are copied in here: JUCE's MemoryBlock assignment copies from a null pointer
    // when both blocks are empty.
    WavWriter (juce::OutputStream& output, const PcmSampleLayout& layout, bool streamed, const WavChunks& chunks = {});

    bool finishFile();
    bool finishStream();

    bool streamed;
    WavChunks chunks;                   // a file's
    juce::int64 declaredDataBytes = -1; // as a stream's header last written gives them
};

} // namespace quenvar::render
