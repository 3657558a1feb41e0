// The true-peak interpolator against the meter's earlier way to the same figure: JUCE's
// oversampler, two half-band equiripple FIR stages (transition widths 0.08 and 0.3, -60 dB),
// followed by the largest magnitude of its output. One channel of noise at 48 kHz, 1024 samples a
// block; the figure to quote is the ratio of the two times.

#include "dsp/TruePeakInterpolator.h"
#include "dsp/TruePeakLimiter.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <vector>

namespace
{
constexpr double sampleRateHz = 48000.0;
constexpr int blockSize = 1024;

std::vector<float> noiseBlock()
{
    juce::Random random (20240611);
    std::vector<float> block (blockSize);

    for (auto& sample : block)
        sample = 0.5f * (2.0f * random.nextFloat() - 1.0f);

    return block;
}

void interpolator (benchmark::State& state)
{
    const auto block = noiseBlock();
    quenvar::render::TruePeakInterpolator truePeak (sampleRateHz);

    for (auto _ : state)
        benchmark::DoNotOptimize (truePeak.processMaximum (block.data(), blockSize));

    state.SetItemsProcessed (state.iterations() * blockSize);
}

void juceOversampler (benchmark::State& state)
{
    auto block = noiseBlock();
    juce::dsp::Oversampling<float> oversampler (1);

    for (const auto transitionWidth : { 0.08f, 0.3f })
        oversampler.addOversamplingStage (juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
                                          transitionWidth,
                                          -60.0f,
                                          0.45f,
                                          -60.0f);

    oversampler.initProcessing (blockSize);

    for (auto _ : state)
    {
        float* channels[] = { block.data() };
        const auto upsampled = oversampler.processSamplesUp (juce::dsp::AudioBlock<float> (channels, 1, blockSize));
        const auto* samples = upsampled.getChannelPointer (0);
        const auto length = static_cast<int> (upsampled.getNumSamples());
        const auto range = juce::FloatVectorOperations::findMinAndMax (samples, length);
        benchmark::DoNotOptimize (std::max (-range.getStart(), range.getEnd()));
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}
} // namespace

BENCHMARK (interpolator)->Name ("TruePeakInterpolator");
BENCHMARK (juceOversampler)->Name ("juce::dsp::Oversampling 4x");

namespace
{
// The limiter on stereo noise in blocks of 1024: peaks at -6 dBFS (never limited, the stretches
// skipped), at +6 dBFS (limited all the time), and at +6 dBFS one block in 24 and -6 dBFS in
// between (limited now and then, released in between, as speech and music mostly are).
void limiter (benchmark::State& state)
{
    const auto block = noiseBlock();
    juce::AudioBuffer<float> buffer (2, blockSize);
    quenvar::render::TruePeakLimiter truePeakLimiter;
    truePeakLimiter.prepare (sampleRateHz, 2, -1.0);
    int turn = 0;

    for (auto _ : state)
    {
        const auto loud = state.range (0) == 1 || (state.range (0) == 2 && turn++ % 24 == 0);
        const auto scale = loud ? 4.0f : 1.0f;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (channel, i, scale * block[static_cast<size_t> ((i + 97 * channel) % blockSize)]);

        truePeakLimiter.process (buffer, blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}
} // namespace

BENCHMARK (limiter)->Name ("TruePeakLimiter stereo")->Arg (0)->Arg (1)->Arg (2);
