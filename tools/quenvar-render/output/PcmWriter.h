#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace quenvar::render
{
// How a WAV or AIFF file's samples are stored.
struct PcmSampleLayout
{
    double sampleRateHz = 48000.0;
    int numChannels = 2;
    int bitsPerSample = 24; // 8, 16, 24 or 32
    bool floatSamples = false;

    int bytesPerFrame() const
    {
        return numChannels * bitsPerSample / 8;
    }
};

// WAV's frames are little-endian with 8-bit samples offset to unsigned; AIFF's are big-endian
// with signed 8-bit samples.
enum class PcmByteOrder
{
    wav,
    aiff
};

// What the WAV and AIFF writers share: the samples packed into the file's interleaved frames
// many at a time and written after the header its writer lays out. Integers come as full-scale
// 32-bit values, of which it keeps the top bitsPerSample.
class PcmWriter
{
public:
    virtual ~PcmWriter() = default;

    // One pointer per channel; false once the output takes no more, or the samples would pass
    // the largest size the file's header can give.
    bool writeIntegers (const int* const* channels, int numSamples);

    // A float file's samples as they are; an integer file's as full-scale integers, of which
    // the top bits are kept.
    bool writeFloats (const float* const* channels, int numSamples);

    // What follows the samples and the final header; false when a write failed.
    virtual bool finish() = 0;

    // Whether a write failed because the samples would pass the largest size the header gives.
    bool full() const
    {
        return reachedLargestSize;
    }

protected:
    PcmWriter (juce::OutputStream& output, const PcmSampleLayout& layout, PcmByteOrder order);

    juce::OutputStream& output;
    const PcmSampleLayout layout;
    const juce::int64 headerPosition;
    juce::uint64 dataBytes = 0;
    juce::uint64 largestDataBytes = ~0ull; // a format whose sizes cannot grow sets its own
    bool failed = false;

private:
    // Packs and writes the frames from start on, a piece at a time; each piece's channels come
    // from channelsOfPiece (start, length).
    template <typename ChannelsOfPiece>
    bool writePieces (int numSamples, ChannelsOfPiece&& channelsOfPiece);

    const PcmByteOrder order;
    bool reachedLargestSize = false;
    juce::HeapBlock<char> frames;
    std::vector<const int*> pieceChannels;
    std::vector<int> pieceIntegers; // a piece of floats as integers
};

} // namespace quenvar::render
