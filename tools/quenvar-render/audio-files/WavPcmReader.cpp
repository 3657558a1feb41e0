#include "audio-files/WavPcmReader.h"

#include "audio-files/PcmSamples.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace quenvar::render
{
namespace
{
    // Enough frames at a time to make a read cheap, few enough that the bytes stay in the
    // processor's nearest caches between the read and the conversion.
    constexpr int bytesPerRead = 1 << 15;

    // A damaged format chunk can claim billions of channels, which JUCE's reader takes as they
    // come; no layout has more than a few dozen, and the tool renders mono and stereo only. Wider
    // files stay with JUCE's reader, and the source refuses them.
    constexpr unsigned int mostChannels = 64;

    // The stream a reader reads from, noting where it is sent: JUCE's WAV reader sends it to the
    // data's start plus the frames before the first one it reads.
    class PositionWatch : public juce::InputStream
    {
    public:
        explicit PositionWatch (juce::InputStream& streamToWatch) : stream (streamToWatch)
        {
        }

        juce::int64 getTotalLength() override
        {
            return stream.getTotalLength();
        }

        bool isExhausted() override
        {
            return stream.isExhausted();
        }

        int read (void* destination, int maxBytesToRead) override
        {
            return stream.read (destination, maxBytesToRead);
        }

        juce::int64 getPosition() override
        {
            return stream.getPosition();
        }

        bool setPosition (juce::int64 newPosition) override
        {
            positionsSet.push_back (newPosition);
            return stream.setPosition (newPosition);
        }

        std::vector<juce::int64> positionsSet;

    private:
        juce::InputStream& stream;
    };

    // Where the reader sends its stream to read the given frame, or nothing.
    std::optional<juce::int64> positionOfFrame (juce::AudioFormatReader& reader, juce::int64 frame)
    {
        PositionWatch watch (*reader.input);
        std::vector<int> samples (reader.numChannels);
        std::vector<int*> channels;

        for (auto& sample : samples)
            channels.push_back (&sample);

        // AudioFormatReader's stream is its to swap; the reader gets its own back before the watch goes.
        auto* const own = std::exchange (reader.input, &watch);
        reader.read (channels.data(), static_cast<int> (channels.size()), frame, 1, false);
        reader.input = own;

        if (watch.positionsSet.size() != 1)
            return std::nullopt;

        return watch.positionsSet.front();
    }
} // namespace

std::unique_ptr<WavPcmReader> WavPcmReader::readerFor (juce::AudioFormatReader& reader)
{
    const auto bytesPerSample = static_cast<int> (reader.bitsPerSample / 8);

    if (reader.getFormatName() != juce::WavAudioFormat().getFormatName() || reader.usesFloatingPointData ||
        reader.input == nullptr || reader.numChannels == 0 || reader.numChannels > mostChannels ||
        reader.lengthInSamples < 2 ||
        reader.bitsPerSample % 8 != 0 || bytesPerSample < 1 || bytesPerSample > 4)
        return nullptr;

    // The frames must lie one after the other at the width the samples are read at.
    const auto first = positionOfFrame (reader, 0);
    const auto second = positionOfFrame (reader, 1);

    if (! first || ! second || *second - *first != static_cast<juce::int64> (bytesPerSample) * reader.numChannels)
        return nullptr;

    return std::unique_ptr<WavPcmReader> (new WavPcmReader (reader, *first, bytesPerSample));
}

WavPcmReader::WavPcmReader (juce::AudioFormatReader& formatReader, juce::int64 dataStartPosition, int sampleBytes)
    : reader (formatReader),
      dataStart (dataStartPosition),
      bytesPerSample (sampleBytes),
      bytesPerFrame (sampleBytes * static_cast<int> (formatReader.numChannels)),
      bytes (static_cast<std::size_t> (std::max (bytesPerRead, bytesPerFrame)))
{
}

void WavPcmReader::read (juce::AudioBuffer<float>& block, int numFrames, juce::int64 startFrame)
{
    jassert (block.getNumChannels() == static_cast<int> (reader.numChannels) && numFrames <= block.getNumSamples());

    // Past the length the reader declares it gives silence without reading.
    const auto framesHeld =
        static_cast<int> (std::clamp<juce::int64> (reader.lengthInSamples - startFrame, 0, numFrames));
    const auto framesPerRead = static_cast<int> (bytes.size()) / bytesPerFrame;
    auto* const* channels = block.getArrayOfWritePointers();
    std::vector<float*> destinations (channels, channels + block.getNumChannels());

    if (framesHeld > 0)
        reader.input->setPosition (dataStart + startFrame * bytesPerFrame);

    for (int done = 0; done < framesHeld;)
    {
        const auto count = std::min (framesPerRead, framesHeld - done);
        const auto wanted = count * bytesPerFrame;
        const auto got = std::max (0, reader.input->read (bytes.data(), wanted));

        // What the file does not hold reads as zero bytes, as JUCE's reader has it.
        std::fill (bytes.begin() + got, bytes.begin() + wanted, static_cast<unsigned char> (0));
        wavPcmToFloats (bytes.data(), bytesPerSample, block.getNumChannels(), destinations.data(), count);

        for (auto& destination : destinations)
            destination += count;

        done += count;
    }

    for (auto* channel : destinations)
        std::fill (channel, channel + (numFrames - framesHeld), 0.0f);
}

} // namespace quenvar::render
