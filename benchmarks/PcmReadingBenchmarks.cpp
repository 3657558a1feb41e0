// Reading an integer WAV into float blocks: JUCE's reader against the tool's reader of the bytes,
// on the same file in memory (ten seconds of stereo noise at 48 kHz, 16 or 24 bits), in the
// pipeline's blocks of 32768 frames; the figure to quote is the ratio of the two times.

#include "audio-files/WavPcmReader.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int numFrames = 480000;
constexpr int blockFrames = 32768;

juce::MemoryBlock noiseWav (int bitsPerSample)
{
    juce::MemoryBlock file;
    juce::AudioBuffer<float> noise (2, numFrames);
    juce::Random random (20261230);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < numFrames; ++i)
            noise.setSample (channel, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));

    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (new juce::MemoryOutputStream (file, false), 48000.0, 2, bitsPerSample, {}, 0));
    writer->writeFromAudioSampleBuffer (noise, 0, numFrames);
    writer.reset();
    return file;
}

template <typename ReadBlock>
void readAll (benchmark::State& state, ReadBlock&& readBlock)
{
    juce::AudioBuffer<float> block (2, blockFrames);

    for (auto _ : state)
    {
        for (juce::int64 start = 0; start < numFrames; start += blockFrames)
            readBlock (block, static_cast<int> (std::min<juce::int64> (blockFrames, numFrames - start)), start);

        benchmark::DoNotOptimize (block.getReadPointer (1)[blockFrames - 1]);
    }

    state.SetItemsProcessed (state.iterations() * numFrames);
}

void juceReader (benchmark::State& state)
{
    const auto file = noiseWav (static_cast<int> (state.range (0)));
    std::unique_ptr<juce::AudioFormatReader> reader (
        juce::WavAudioFormat().createReaderFor (new juce::MemoryInputStream (file, false), true));

    readAll (state, [&] (auto& block, int frames, juce::int64 start) { reader->read (&block, 0, frames, start, true, true); });
}

void wavPcmReader (benchmark::State& state)
{
    const auto file = noiseWav (static_cast<int> (state.range (0)));
    std::unique_ptr<juce::AudioFormatReader> reader (
        juce::WavAudioFormat().createReaderFor (new juce::MemoryInputStream (file, false), true));
    const auto pcm = quenvar::render::WavPcmReader::readerFor (*reader);

    readAll (state, [&] (auto& block, int frames, juce::int64 start) { pcm->read (block, frames, start); });
}
} // namespace

BENCHMARK (juceReader)->Name ("juce::WavAudioFormatReader")->Arg (16)->Arg (24);
BENCHMARK (wavPcmReader)->Name ("WavPcmReader")->Arg (16)->Arg (24);
