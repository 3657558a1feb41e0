// processBlock against two references on the same stereo noise at 48 kHz:
// - floor: only the serial per-sample arithmetic the rider cannot avoid (the fast and slow
//   one-pole updates in double, the sub-block sum and the ramp multiply);
// - compressor: juce::dsp::Compressor<float>, a familiar per-sample dynamics processor.
// Every timed iteration first copies the next block of noise into the buffer, in all three.

#include "processor/QuenvarProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace
{
constexpr double sampleRateHz = 48000.0;
constexpr int numChannels = 2;

// Two seconds of stereo noise at -30 dB RMS, handed out block by block in a loop.
class NoiseBank
{
public:
    NoiseBank() : source (numChannels, 2 * static_cast<int> (sampleRateHz))
    {
        juce::Random random (20240611);
        const auto peak = static_cast<float> (std::sqrt (3.0) * std::pow (10.0, -30.0 / 20.0));

        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < source.getNumSamples(); ++i)
                source.setSample (channel, i, peak * (2.0f * random.nextFloat() - 1.0f));
    }

    void copyNextBlock (juce::AudioBuffer<float>& destination)
    {
        const auto numSamples = destination.getNumSamples();

        if (position + numSamples > source.getNumSamples())
            position = 0;

        for (int channel = 0; channel < numChannels; ++channel)
            destination.copyFrom (channel, 0, source, channel, position, numSamples);

        position += numSamples;
    }

private:
    juce::AudioBuffer<float> source;
    int position = 0;
};

void reportPerSample (benchmark::State& state, int blockSize)
{
    const auto samples = static_cast<double> (blockSize);
    // Shown with SI prefixes: "3.2n" is 3.2 ns per sample; "5.8k/s" is a real-time factor of 5800.
    state.counters["time_per_sample"] =
        benchmark::Counter (samples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["audio_s_per_s"] =
        benchmark::Counter (samples / sampleRateHz, benchmark::Counter::kIsIterationInvariantRate);
}

void processBlock (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    QuenvarProcessor processor;
    processor.prepareToPlay (sampleRateHz, blockSize);
    NoiseBank noise;
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;

    // One second primes the detector, so the timed blocks ride.
    for (int done = 0; done < static_cast<int> (sampleRateHz); done += blockSize)
    {
        noise.copyNextBlock (buffer);
        processor.processBlock (buffer, midi);
    }

    for (auto _ : state)
    {
        noise.copyNextBlock (buffer);
        processor.processBlock (buffer, midi);
        benchmark::ClobberMemory();
    }

    reportPerSample (state, blockSize);
}

void floorLoop (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    NoiseBank noise;
    juce::AudioBuffer<float> buffer (numChannels, blockSize);

    const auto fastCoeff = 1.0 - std::exp (-1.0 / (sampleRateHz * 0.03));
    const auto slowCoeff = 1.0 - std::exp (-1.0 / (sampleRateHz * 0.4));
    const auto channelScale = 1.0f / static_cast<float> (numChannels);
    double fastMeanSquare = 0.0;
    double slowMeanSquare = 0.0;

    for (auto _ : state)
    {
        noise.copyNextBlock (buffer);
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);
        double subBlockSum = 0.0;
        auto factor = 1.0f;
        const auto step = 1.0e-7f;

        for (int i = 0; i < blockSize; ++i)
        {
            auto sumOfSquares = left[i] * left[i];
            sumOfSquares = right[i] * right[i] + sumOfSquares;
            const auto meanSquare = static_cast<double> (sumOfSquares * channelScale);
            fastMeanSquare = fastMeanSquare + (meanSquare - fastMeanSquare) * fastCoeff;
            slowMeanSquare = slowMeanSquare + (meanSquare - slowMeanSquare) * slowCoeff;
            subBlockSum += meanSquare;
            factor = factor + step;
            left[i] = left[i] * factor;
            right[i] = right[i] * factor;
        }

        benchmark::DoNotOptimize (subBlockSum);
        benchmark::DoNotOptimize (fastMeanSquare);
        benchmark::DoNotOptimize (slowMeanSquare);
        benchmark::ClobberMemory();
    }

    reportPerSample (state, blockSize);
}

void compressor (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    NoiseBank noise;
    juce::AudioBuffer<float> buffer (numChannels, blockSize);

    juce::dsp::Compressor<float> dynamics;
    dynamics.prepare ({ sampleRateHz, static_cast<juce::uint32> (blockSize), static_cast<juce::uint32> (numChannels) });
    dynamics.setThreshold (-35.0f);
    dynamics.setRatio (4.0f);
    dynamics.setAttack (5.0f);
    dynamics.setRelease (100.0f);

    for (auto _ : state)
    {
        noise.copyNextBlock (buffer);
        juce::dsp::AudioBlock<float> block (buffer);
        dynamics.process (juce::dsp::ProcessContextReplacing<float> (block));
        benchmark::ClobberMemory();
    }

    reportPerSample (state, blockSize);
}

double fastest (const std::vector<double>& values)
{
    return *std::min_element (values.begin(), values.end());
}

void atEachBlockSize (benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg (64)->Arg (512)->Arg (4096)->Unit (benchmark::kNanosecond)->ComputeStatistics ("min", fastest);
}

BENCHMARK (processBlock)->Name ("processBlock")->Apply (atEachBlockSize);
BENCHMARK (floorLoop)->Name ("floor")->Apply (atEachBlockSize);
BENCHMARK (compressor)->Name ("compressor")->Apply (atEachBlockSize);

// Prints the console table as usual and keeps each benchmark's time for the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        // With repetitions the fastest one counts: on a shared machine the others mostly measure
        // interference.
        for (const auto& run : runs)
        {
            const auto isMinimum = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";

            if (run.error_occurred || (run.run_type != Run::RT_Iteration && ! isMinimum))
                continue;

            const auto time = run.GetAdjustedRealTime();
            const auto [entry, isNew] = realTimes.emplace (run.run_name.str(), time);

            if (! isNew)
                entry->second = std::min (entry->second, time);
        }
    }

    // The fastest time of each benchmark per sample and as a real-time factor, then the ratios.
    void printSummary() const
    {
        static constexpr const char* names[] = { "processBlock", "floor", "compressor" };
        static constexpr int blockSizes[] = { 64, 512, 4096 };

        std::printf ("\n%-14s %6s %14s %16s\n", "benchmark", "block", "ns per sample", "realtime factor");

        for (const auto* name : names)
        {
            for (const auto blockSize : blockSizes)
            {
                const auto blockNanoseconds = find (name, blockSize);

                if (blockNanoseconds > 0.0)
                    std::printf ("%-14s %6d %14.3f %16.0f\n",
                                 name,
                                 blockSize,
                                 blockNanoseconds / blockSize,
                                 blockSize / sampleRateHz / (blockNanoseconds * 1.0e-9));
            }
        }

        std::printf ("\n%-6s %22s %27s\n", "block", "processBlock / floor", "processBlock / compressor");

        for (const auto blockSize : blockSizes)
        {
            const auto rider = find ("processBlock", blockSize);
            std::printf ("%-6d %22s %27s\n",
                         blockSize,
                         ratioText (rider, find ("floor", blockSize)).c_str(),
                         ratioText (rider, find ("compressor", blockSize)).c_str());
        }
    }

private:
    // A ratio is shown only when both of its runs were selected.
    static std::string ratioText (double numerator, double denominator)
    {
        if (numerator <= 0.0 || denominator <= 0.0)
            return "-";

        char text[32];
        std::snprintf (text, sizeof text, "%.3f", numerator / denominator);
        return text;
    }

    // The fastest time of one benchmark in nanoseconds per block, or 0 when it did not run.
    double find (const char* name, int blockSize) const
    {
        const auto entry = realTimes.find (std::string (name) + "/" + std::to_string (blockSize));
        return entry == realTimes.end() ? 0.0 : entry->second;
    }

    std::map<std::string, double> realTimes;
};
} // namespace

int main (int argc, char** argv)
{
    // The processor's parameter tree expects JUCE's runtime, as in a host.
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
