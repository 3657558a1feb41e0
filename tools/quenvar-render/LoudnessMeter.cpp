#include "LoudnessMeter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace quenvar::render
{
namespace
{
    // Integrated loudness as the standard gates it, loudness over any window up to 400 ms, sample peak.
    constexpr int measuredModes = EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK;
    constexpr unsigned long shortTermStepMilliseconds = 100;

    // BS.1770's loudness of a mean square, and back.
    constexpr double loudnessOffsetLu = -0.691;

    constexpr double shortTermStepSeconds = 0.1;
    constexpr int oversamplerChunk = 1024;

    // Tech 3342's gates and percentiles for the loudness range.
    constexpr double absoluteGateLufs = -70.0;
    constexpr double relativeGateLu = -20.0;
    constexpr double lowPercentile = 0.10;
    constexpr double highPercentile = 0.95;

    double linearToDb (double linear)
    {
        return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity();
    }

    // About a second of audio at 48 kHz: enough that neither side waits for the other often.
    size_t ringSlots (int maximumBlockSize)
    {
        return static_cast<size_t> (juce::jlimit (4, 128, 65536 / std::max (1, maximumBlockSize)));
    }

    size_t oversamplingStages (double sampleRateHz)
    {
        return sampleRateHz < 96000.0 ? 2 : sampleRateHz < 192000.0 ? 1 : 0;
    }

    // Half-band stages no finer than a peak reading needs: flat to 0.01 dB up to 0.42 of the
    // sample rate, 60 dB down beyond. The second stage works on audio already band-limited by the
    // first and can be short.
    constexpr float transitionWidths[] = { 0.08f, 0.3f };
    constexpr float stopbandDb = -60.0f;

    float magnitude (const float* samples, int numSamples)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (samples, numSamples);
        return std::max (-range.getStart(), range.getEnd());
    }
} // namespace

struct LoudnessMeter::State
{
    explicit State (ebur128_state* created) : measurement (created)
    {
        if (measurement == nullptr)
            throw std::bad_alloc();
    }

    ~State()
    {
        ebur128_destroy (&measurement);
    }

    State (const State&) = delete;
    State& operator= (const State&) = delete;

    ebur128_state* measurement;
};

// Most of a signal lies well below its true peak, and an oversampled value can exceed the input
// samples it is made from only by as much as the filters' coefficients add up to. Stretches of
// input that cannot reach the peak found so far are therefore not oversampled. Before the next
// stretch that can, the oversampler is given the input it skipped last, as much as its filters
// remember, so that it reads exactly what it would have read without the gap.
struct LoudnessMeter::ChannelTruePeak
{
    void remember (const float* samples, int numSamples)
    {
        const auto kept = std::min (numSamples, static_cast<int> (history.size()));
        const auto shift = static_cast<int> (history.size()) - kept;
        std::copy (history.end() - shift, history.end(), history.begin());
        std::copy (samples + numSamples - kept, samples + numSamples, history.begin() + shift);
    }

    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler; // none from 192 kHz up
    float peak = 0.0f;
    float gainBound = 1.0f;     // no oversampled value exceeds the largest input it depends on times this
    std::vector<float> history; // the last inputs, at least as many as the filters remember
    bool skipped = false;       // since the history was last given to the oversampler
};

LoudnessMeter::LoudnessMeter (double sampleRate, int channels, bool measureTruePeak)
    : state (std::make_unique<State> (ebur128_init (static_cast<unsigned int> (channels),
                                                    static_cast<unsigned long> (std::lround (sampleRate)),
                                                    measuredModes))),
      sampleRateHz (sampleRate),
      numChannels (channels),
      samplesPerShortTermStep (static_cast<int> (std::lround (sampleRate * shortTermStepSeconds)))
{
    if (! measureTruePeak)
        return;

    truePeaks.resize (static_cast<size_t> (channels));
    const auto stages = oversamplingStages (sampleRate);

    for (auto& channel : truePeaks)
    {
        if (stages == 0)
            continue;

        // The filters for the way back down are never used.
        channel.oversampler = std::make_unique<juce::dsp::Oversampling<float>> (1);
        size_t remembered = 0;

        for (size_t stage = 0; stage < stages; ++stage)
        {
            channel.oversampler->addOversamplingStage (juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
                                                       transitionWidths[stage],
                                                       stopbandDb,
                                                       0.45f,
                                                       stopbandDb);

            // The same design as the stage's. A stage doubles its input's rate and level and filters it;
            // each of its outputs is made with either the even or the odd taps only.
            const auto filter =
                juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (transitionWidths[stage],
                                                                                          stopbandDb);
            float absoluteSums[2] = {};

            for (size_t tap = 0; tap <= filter->getFilterOrder(); ++tap)
                absoluteSums[tap % 2] += std::abs (filter->getRawCoefficients()[tap]);

            const auto absoluteSum = std::max (absoluteSums[0], absoluteSums[1]);
            channel.gainBound *= 2.0f * absoluteSum;
            remembered += filter->getFilterOrder() + 1;
        }

        channel.history.assign (2 * remembered, 0.0f);
        channel.oversampler->initProcessing (oversamplerChunk);
    }
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    addToLoudness (block, numSamples);
    addToTruePeak (block, 0, numSamples);
}

void LoudnessMeter::addToLoudness (const juce::AudioBuffer<float>& block, int numSamples)
{
    // Split where a 100 ms step ends, so that the step's loudness is read exactly there.
    for (int start = 0; start < numSamples;)
    {
        const auto intoStep = static_cast<int> (samplesMeasured % samplesPerShortTermStep);
        const auto length = std::min (numSamples - start, samplesPerShortTermStep - intoStep);
        feedLoudness (block, start, length);
        samplesMeasured += length;
        start += length;

        if (samplesMeasured % samplesPerShortTermStep == 0)
            noteShortTermStep();
    }
}

// The short-term loudness is the mean over its 3 s of thirty 100 ms steps, each read from
// libebur128 as it ends: a cheap read, where asking for the 3 s window would sum it anew each time.
void LoudnessMeter::noteShortTermStep()
{
    double stepLufs = 0.0;

    if (ebur128_loudness_window (state->measurement, shortTermStepMilliseconds, &stepLufs) != EBUR128_SUCCESS)
        return;

    const auto stepEnergy = std::isfinite (stepLufs) ? std::pow (10.0, (stepLufs - loudnessOffsetLu) / 10.0) : 0.0;
    recentStepEnergies[stepsMeasured % recentStepEnergies.size()] = stepEnergy;

    if (++stepsMeasured < recentStepEnergies.size())
        return;

    double sum = 0.0;

    for (const auto energy : recentStepEnergies)
        sum += energy;

    const auto meanEnergy = sum / static_cast<double> (recentStepEnergies.size());
    shortTermLufs.push_back (meanEnergy > 0.0 ? loudnessOffsetLu + 10.0 * std::log10 (meanEnergy)
                                              : -std::numeric_limits<double>::infinity());
}

void LoudnessMeter::feedLoudness (const juce::AudioBuffer<float>& block, int start, int numSamples)
{
    const auto frames = static_cast<size_t> (numSamples);
    const auto channels = static_cast<size_t> (numChannels);
    interleaved.resize (frames * channels);

    for (size_t channel = 0; channel < channels; ++channel)
    {
        const auto* samples = block.getReadPointer (static_cast<int> (channel), start);

        for (size_t i = 0; i < frames; ++i)
            interleaved[i * channels + channel] = samples[i];
    }

    if (ebur128_add_frames_float (state->measurement, interleaved.data(), frames) != EBUR128_SUCCESS)
        throw std::bad_alloc();
}

void LoudnessMeter::addToTruePeak (const juce::AudioBuffer<float>& block, int start, int numSamples)
{
    for (int channel = 0; channel < static_cast<int> (truePeaks.size()); ++channel)
        addToTruePeak (block, channel, start, numSamples);
}

void LoudnessMeter::addToTruePeak (const juce::AudioBuffer<float>& block, int channel, int start, int numSamples)
{
    auto& truePeak = truePeaks[static_cast<size_t> (channel)];

    if (truePeak.oversampler == nullptr)
    {
        truePeak.peak = std::max (truePeak.peak, block.getMagnitude (channel, start, numSamples));
        return;
    }

    const auto upsample = [&truePeak] (const float* samples, int length)
    {
        const float* const channels[] = { samples };
        const auto upsampled = truePeak.oversampler->processSamplesUp (
            juce::dsp::AudioBlock<const float> (channels, 1, static_cast<size_t> (length)));
        return magnitude (upsampled.getChannelPointer (0), static_cast<int> (upsampled.getNumSamples()));
    };

    for (int chunkStart = start; chunkStart < start + numSamples; chunkStart += oversamplerChunk)
    {
        const auto length = std::min (oversamplerChunk, start + numSamples - chunkStart);
        const auto* samples = block.getReadPointer (channel, chunkStart);
        const auto history = static_cast<int> (truePeak.history.size());
        const auto reach = std::max (magnitude (samples, length), magnitude (truePeak.history.data(), history));

        if (reach * truePeak.gainBound <= truePeak.peak)
        {
            truePeak.skipped = true;
        }
        else
        {
            if (truePeak.skipped)
                upsample (truePeak.history.data(), history); // its values here were within the bound

            truePeak.skipped = false;
            truePeak.peak = std::max (truePeak.peak, upsample (samples, length));
        }

        truePeak.remember (samples, length);
    }
}

double LoudnessMeter::loudnessRangeLu() const
{
    std::vector<double> gated;
    double energySum = 0.0;

    for (const auto loudness : shortTermLufs)
    {
        if (loudness > absoluteGateLufs)
        {
            gated.push_back (loudness);
            energySum += std::pow (10.0, loudness / 10.0);
        }
    }

    if (gated.empty())
        return 0.0;

    const auto relativeGateLufs = 10.0 * std::log10 (energySum / static_cast<double> (gated.size())) + relativeGateLu;
    gated.erase (
        std::remove_if (gated.begin(), gated.end(), [=] (double loudness) { return loudness < relativeGateLufs; }),
        gated.end());
    std::sort (gated.begin(), gated.end());

    auto percentile = [&] (double fraction)
    { return gated[static_cast<size_t> (std::lround (fraction * static_cast<double> (gated.size() - 1)))]; };

    return percentile (highPercentile) - percentile (lowPercentile);
}

LoudnessFigures LoudnessMeter::figures()
{
    if (! truePeaks.empty() && truePeaks.front().oversampler != nullptr)
    {
        // Silence through the oversamplers brings out the peaks their filters still hold.
        const auto tail = static_cast<int> (std::ceil (truePeaks.front().oversampler->getLatencyInSamples())) + 64;
        juce::AudioBuffer<float> silence (numChannels, tail);
        silence.clear();
        addToTruePeak (silence, 0, tail);
    }

    LoudnessFigures figures;
    figures.durationSeconds = static_cast<double> (samplesMeasured) / sampleRateHz;

    if (double integrated = 0.0;
        ebur128_loudness_global (state->measurement, &integrated) == EBUR128_SUCCESS && std::isfinite (integrated))
        figures.integratedLufs = integrated;

    figures.loudnessRangeLu = loudnessRangeLu();

    double samplePeak = 0.0;

    for (unsigned int channel = 0; channel < static_cast<unsigned int> (numChannels); ++channel)
        if (double channelPeak = 0.0;
            ebur128_sample_peak (state->measurement, channel, &channelPeak) == EBUR128_SUCCESS)
            samplePeak = std::max (samplePeak, channelPeak);

    figures.samplePeakDbfs = linearToDb (samplePeak);

    if (truePeaks.empty())
    {
        figures.truePeakDbtp = std::numeric_limits<double>::quiet_NaN();
        return figures;
    }

    float truePeak = 0.0f;

    for (const auto& channel : truePeaks)
        truePeak = std::max (truePeak, channel.peak);

    // The oversampled signal passes through the samples only nearly; a peak is never below them.
    figures.truePeakDbtp = std::max (linearToDb (truePeak), figures.samplePeakDbfs);
    return figures;
}

MeasuringThread::MeasuringThread (int numChannels, int maximumBlockSize, Measure measureBlock)
    : measure (std::move (measureBlock)),
      ring (ringSlots (maximumBlockSize), juce::AudioBuffer<float> (numChannels, maximumBlockSize)),
      lengths (ring.size(), 0),
      wakeAfterBlocks (ring.size() / 4),
      worker ([this] { measureQueuedBlocks(); })
{
}

MeasuringThread::~MeasuringThread()
{
    {
        const std::scoped_lock guard (lock);
        stopping = true;
    }

    queued.notify_one();
    worker.join();
}

void MeasuringThread::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    std::unique_lock guard (lock);
    callerWaiting = true;
    measuredSome.wait (guard, [this] { return added - measured < ring.size() || failure != nullptr; });
    callerWaiting = false;

    if (failure != nullptr)
        std::rethrow_exception (failure);

    // The worker reads only the slots between measured and added, so this one is free.
    const auto slot = added % ring.size();
    guard.unlock();

    for (int channel = 0; channel < block.getNumChannels(); ++channel)
        ring[slot].copyFrom (channel, 0, block, channel, 0, numSamples);

    lengths[slot] = numSamples;
    guard.lock();
    ++added;
    const auto wake = workerWaiting && added - measured >= wakeAfterBlocks;
    guard.unlock();

    if (wake)
        queued.notify_one();
}

void MeasuringThread::measureQueuedBlocks()
{
    std::unique_lock guard (lock);

    for (;;)
    {
        workerWaiting = true;
        queued.wait (guard,
                     [this]
                     { return stopping || (measured < added && (draining || added - measured >= wakeAfterBlocks)); });
        workerWaiting = false;

        while (measured < added)
        {
            const auto slot = measured % ring.size();
            guard.unlock();

            try
            {
                measure (ring[slot], lengths[slot]);
            }
            catch (...)
            {
                guard.lock();
                failure = std::current_exception();
                measuredSome.notify_all();
                return;
            }

            guard.lock();
            ++measured;

            // A caller waiting for room gets it a quarter of the ring at a time, too.
            if (callerWaiting && (measured == added || added - measured + wakeAfterBlocks <= ring.size()))
                measuredSome.notify_all();
        }

        if (stopping)
            return;
    }
}

void MeasuringThread::waitUntilMeasured()
{
    std::unique_lock guard (lock);
    draining = true;
    queued.notify_one();
    callerWaiting = true;
    measuredSome.wait (guard, [this] { return measured == added || failure != nullptr; });
    callerWaiting = false;
    draining = false;

    if (failure != nullptr)
        std::rethrow_exception (failure);
}

BackgroundLoudnessMeter::BackgroundLoudnessMeter (double sampleRateHz,
                                                  int numChannels,
                                                  int largestBlockSize,
                                                  bool measureTruePeak)
    : meter (sampleRateHz, numChannels, measureTruePeak),
      loudness (numChannels,
                largestBlockSize,
                [this] (const juce::AudioBuffer<float>& block, int numSamples)
                { meter.addToLoudness (block, numSamples); })
{
    // The oversampling is the slowest part: one thread per channel keeps each below the render's pace.
    for (int channel = 0; measureTruePeak && channel < numChannels; ++channel)
        truePeaks.push_back (
            std::make_unique<MeasuringThread> (numChannels,
                                               largestBlockSize,
                                               [this, channel] (const juce::AudioBuffer<float>& block, int numSamples)
                                               { meter.addToTruePeak (block, channel, 0, numSamples); }));
}

void BackgroundLoudnessMeter::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    loudness.add (block, numSamples);

    for (auto& truePeak : truePeaks)
        truePeak->add (block, numSamples);
}

LoudnessFigures BackgroundLoudnessMeter::figures()
{
    loudness.waitUntilMeasured();

    for (auto& truePeak : truePeaks)
        truePeak->waitUntilMeasured();

    return meter.figures();
}

} // namespace quenvar::render
