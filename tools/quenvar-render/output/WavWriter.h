#pragma once

#include "output/WavHeader.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

namespace quenvar::render
{
// The tool's WAV writer, for files and streams alike. It packs the samples into the file's
// little-endian frames many at a time, with a header of its own making:
// - a file's carries the metadata's chunks, is laid out first for no samples and written again
//   over itself by finish(), its sizes then known (RF64's from 4 GiB of samples on), with the
//   iXML after the data: nothing is patched once the file is closed;
// - a stream's is the plain 44-byte header, with the sizes where the length is known up front
//   and otherwise the largest values its fields hold; where the stream can seek after all,
//   finish() writes the real sizes. Odd-length data gets RIFF's pad byte only where the header
//   gives its size: after "unknown" sizes a reader would take that byte for audio.
//
// Integers come as full-scale 32-bit values, of which it keeps the top bitsPerSample.
class WavWriter
{
public:
    // The output must outlive the writer, and a file's must seek back to its start.
    static std::unique_ptr<WavWriter>
    forFile (juce::OutputStream& output, const WavSampleLayout& layout, const WavChunks& chunks);

    // knownLengthInSamples is negative when unknown.
    static std::unique_ptr<WavWriter>
    forStream (juce::OutputStream& output, const WavSampleLayout& layout, juce::int64 knownLengthInSamples);

    // One pointer per channel; false once the output takes no more.
    bool writeIntegers (const int* const* channels, int numSamples);

    // A float file's samples as they are; an integer file's as full-scale integers, of which
    // the top bits are kept.
    bool writeFloats (const float* const* channels, int numSamples);

    // The pad byte, the chunks after the data and the final header; false when a write failed.
    bool finish();

private:
    WavWriter (juce::OutputStream& output, const WavSampleLayout& layout, bool streamed);

    // Packs and writes the frames from start on, a piece at a time; each piece's channels come
    // from channelsOfPiece (start, length).
    template <typename ChannelsOfPiece>
    bool writePieces (int numSamples, ChannelsOfPiece&& channelsOfPiece);

    bool finishFile();
    bool finishStream();

    juce::OutputStream& output;
    WavSampleLayout layout;
    bool streamed;
    WavChunks chunks;                   // a file's
    juce::int64 declaredDataBytes = -1; // as a stream's header last written gives them
    juce::HeapBlock<char> frames;
    std::vector<const int*> pieceChannels;
    std::vector<int> pieceIntegers; // a piece of floats as integers
    juce::int64 headerPosition = 0;
    juce::uint64 dataBytes = 0;
    bool failed = false;
};

} // namespace quenvar::render
