// Writing an integer WAV: JUCE's writer against the tool's own WAV writer, in the pipeline's blocks
// of 32768 frames of ten seconds of stereo noise at 48 kHz: from full-scale integers already made
// (as a quantiser hands them over: the packing alone), and from the floats (24 bits, the default:
// for JUCE's writer the tool makes the integers of each block first, as the render did). Both
// write into a stream that copies the bytes into a buffer it reuses, as the background file
// stream does; the figure to quote is the ratio of the two times.

#include "output/IntegerSamples.h"
#include "output/WavWriter.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>
#include <vector>

namespace
{
constexpr int numFrames = 480000;
constexpr int blockFrames = 32768;

class ReusedBufferStream : public juce::OutputStream
{
public:
    bool write (const void* data, size_t numBytes) override
    {
        for (auto* bytes = static_cast<const char*> (data); numBytes > 0;)
        {
            const auto taken = std::min (numBytes, buffer.size() - used);
            std::memcpy (buffer.data() + used, bytes, taken);
            used = (used + taken) % buffer.size();
            bytes += taken;
            numBytes -= taken;
            position += static_cast<juce::int64> (taken);
        }

        return true;
    }

    void flush() override
    {
    }

    bool setPosition (juce::int64 newPosition) override
    {
        position = newPosition;
        return true;
    }

    juce::int64 getPosition() override
    {
        return position;
    }

private:
    std::vector<char> buffer = std::vector<char> (1 << 18);
    size_t used = 0;
    juce::int64 position = 0;
};

juce::AudioBuffer<float> noise()
{
    juce::AudioBuffer<float> samples (2, numFrames);
    juce::Random random (20261230);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < numFrames; ++i)
            samples.setSample (channel, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));

    return samples;
}

std::unique_ptr<juce::AudioFormatWriter> juceWriter (int bitsPerSample)
{
    return std::unique_ptr<juce::AudioFormatWriter> (
        juce::WavAudioFormat().createWriterFor (new ReusedBufferStream(), 48000.0, 2, bitsPerSample, {}, 0));
}

// The tool's writer with the stream it writes into.
struct OwnWriter
{
    explicit OwnWriter (int bitsPerSample)
        : writer (quenvar::render::WavWriter::forFile (stream, { 48000.0, 2, bitsPerSample, false }, {}))
    {
    }

    bool write (const int** channels, int numSamples)
    {
        return writer->writeIntegers (channels, numSamples);
    }

    ReusedBufferStream stream;
    std::unique_ptr<quenvar::render::WavWriter> writer;
};

std::unique_ptr<OwnWriter> pcmWriter (int bitsPerSample)
{
    return std::make_unique<OwnWriter> (bitsPerSample);
}

// The whole file, block by block; writeBlock (writer, channels, start, length).
template <typename MakeWriter, typename WriteBlock>
void writeAll (benchmark::State& state, MakeWriter&& makeWriter, WriteBlock&& writeBlock)
{
    const auto samples = noise();

    for (auto _ : state)
    {
        auto writer = makeWriter (static_cast<int> (state.range (0)));

        for (int start = 0; start < numFrames; start += blockFrames)
            writeBlock (*writer, samples, start, std::min (blockFrames, numFrames - start));
    }

    state.SetItemsProcessed (state.iterations() * numFrames);
}

// The full-scale integers of the whole file, one pointer per channel, as a quantiser hands them
// over, or (integersOf) of one block, as OutputEncoding made them for JUCE's writer.
struct Integers
{
    Integers (const juce::AudioBuffer<float>& samples, int framesPerChannel)
        : values (2 * static_cast<size_t> (framesPerChannel)), stride (framesPerChannel)
    {
        for (int channel = 0; channel < 2; ++channel)
            quenvar::render::floatsToFullScaleIntegers (samples.getReadPointer (channel),
                                                        values.data() + channel * stride,
                                                        framesPerChannel);
    }

    const int** at (int start)
    {
        channels[0] = values.data() + start;
        channels[1] = values.data() + stride + start;
        return channels;
    }

    std::vector<int> values;
    int stride;
    const int* channels[3] = {};
};

void juceFromIntegers (benchmark::State& state)
{
    Integers integers (noise(), numFrames);
    writeAll (state,
              juceWriter,
              [&] (auto& writer, const auto&, int start, int length) { writer.write (integers.at (start), length); });
}

void pcmFromIntegers (benchmark::State& state)
{
    Integers integers (noise(), numFrames);
    writeAll (state,
              pcmWriter,
              [&] (auto& writer, const auto&, int start, int length) { writer.write (integers.at (start), length); });
}

void juceFromFloats (benchmark::State& state)
{
    Integers block (juce::AudioBuffer<float> (2, blockFrames), blockFrames);
    writeAll (state,
              juceWriter,
              [&] (auto& writer, const auto& samples, int start, int length)
              {
                  for (int channel = 0; channel < 2; ++channel)
                      quenvar::render::floatsToFullScaleIntegers (samples.getReadPointer (channel, start),
                                                                  block.values.data() + channel * blockFrames,
                                                                  length);

                  writer.write (block.at (0), length);
              });
}

void pcmFromFloats (benchmark::State& state)
{
    writeAll (state,
              pcmWriter,
              [&] (auto& writer, const auto& samples, int start, int length)
              {
                  const float* channels[] = { samples.getReadPointer (0, start), samples.getReadPointer (1, start) };
                  writer.writer->writeFloats (channels, length);
              });
}
} // namespace

BENCHMARK (juceFromIntegers)->Name ("juce::WavAudioFormatWriter, integers")->Arg (16)->Arg (24);
BENCHMARK (pcmFromIntegers)->Name ("WavWriter, integers")->Arg (16)->Arg (24);
BENCHMARK (juceFromFloats)->Name ("juce::WavAudioFormatWriter, floats")->Arg (24);
BENCHMARK (pcmFromFloats)->Name ("WavWriter, floats")->Arg (24);
