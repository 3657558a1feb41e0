#include "loudness/LoudnessMeter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace quenvar::render
{
namespace
{
    // libebur128 only filters and keeps the last 400 ms: the meter reads its mean square.
    constexpr int filteringOnly = EBUR128_MODE_M;
    constexpr unsigned long stepMilliseconds = 100;
    constexpr size_t stepsPerBlock = 4;         // a 400 ms gating block, overlapping the next by 75 %
    constexpr size_t stepsPerShortTerm = 30;    // 3 s
    constexpr juce::int64 stepsPerSegment = 30; // a filter's turn, when a channel has several
    constexpr juce::int64 leadInSteps = 2;      // about 50 of the K-weighting's slowest time constant

    // BS.1770's loudness of a mean square, and back.
    constexpr double loudnessOffsetLu = -0.691;

    constexpr int oversamplerChunk = 1024;

    // BS.1770's gates for the integrated loudness; Tech 3342's gates and percentiles for the range.
    constexpr double absoluteGateLufs = -70.0;
    constexpr double integratedRelativeGateLu = -10.0;
    constexpr double rangeRelativeGateLu = -20.0;
    constexpr double lowPercentile = 0.10;
    constexpr double highPercentile = 0.95;

    double energyToLufs (double energy)
    {
        return energy > 0.0 ? loudnessOffsetLu + 10.0 * std::log10 (energy) : -std::numeric_limits<double>::infinity();
    }

    double lufsToEnergy (double loudnessLufs)
    {
        return std::isfinite (loudnessLufs) ? std::pow (10.0, (loudnessLufs - loudnessOffsetLu) / 10.0) : 0.0;
    }

    // The means over every run of `length` consecutive steps.
    std::vector<double> runningMeans (const std::vector<double>& steps, size_t length)
    {
        std::vector<double> means;

        for (size_t end = length; end <= steps.size(); ++end)
            means.push_back (std::accumulate (steps.begin() + static_cast<std::ptrdiff_t> (end - length),
                                              steps.begin() + static_cast<std::ptrdiff_t> (end),
                                              0.0) /
                             static_cast<double> (length));

        return means;
    }

    // BS.1770's gated loudness of 400 ms blocks: those above the absolute gate set a relative gate
    // 10 LU below their mean, and the blocks above both make the figure.
    std::optional<double> integratedLufs (const std::vector<double>& blockEnergies)
    {
        const auto meanAbove = [&blockEnergies] (double gateEnergy)
        {
            double sum = 0.0;
            size_t count = 0;

            for (const auto energy : blockEnergies)
                if (energy > gateEnergy)
                {
                    sum += energy;
                    ++count;
                }

            return count > 0 ? std::optional<double> (sum / static_cast<double> (count)) : std::nullopt;
        };

        const auto absolutelyGated = meanAbove (lufsToEnergy (absoluteGateLufs));

        if (! absolutelyGated.has_value())
            return std::nullopt;

        const auto relativeGateEnergy = std::max (*absolutelyGated * std::pow (10.0, integratedRelativeGateLu / 10.0),
                                                  lufsToEnergy (absoluteGateLufs));
        return energyToLufs (meanAbove (relativeGateEnergy).value_or (0.0));
    }

    // Tech 3342's range of the short-term loudness: above the absolute gate and 20 LU below the
    // mean of what passed it, from the 10th to the 95th percentile.
    double loudnessRangeLu (const std::vector<double>& shortTermEnergies)
    {
        std::vector<double> gated;
        double energySum = 0.0;

        for (const auto energy : shortTermEnergies)
        {
            if (const auto loudness = energyToLufs (energy); loudness > absoluteGateLufs)
            {
                gated.push_back (loudness);
                energySum += energy;
            }
        }

        if (gated.empty())
            return 0.0;

        const auto relativeGateLufs =
            energyToLufs (energySum / static_cast<double> (gated.size())) + rangeRelativeGateLu;
        gated.erase (
            std::remove_if (gated.begin(), gated.end(), [=] (double loudness) { return loudness < relativeGateLufs; }),
            gated.end());
        std::sort (gated.begin(), gated.end());

        auto percentile = [&] (double fraction)
        { return gated[static_cast<size_t> (std::lround (fraction * static_cast<double> (gated.size() - 1)))]; };

        return percentile (highPercentile) - percentile (lowPercentile);
    }

    double linearToDb (double linear)
    {
        return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity();
    }

    // About a second of audio at 48 kHz in all: enough that neither side waits for the other often.
    constexpr int samplesPerSlot = 8192;
    constexpr size_t slotsInRing = 6;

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

struct LoudnessMeter::Filter
{
    struct Destroy
    {
        void operator() (ebur128_state* destroyed) const
        {
            ebur128_destroy (&destroyed);
        }
    };

    explicit Filter (double sampleRateHz)
        : state (ebur128_init (1, static_cast<unsigned long> (std::lround (sampleRateHz)), filteringOnly))
    {
        if (state == nullptr)
            throw std::bad_alloc();
    }

    std::unique_ptr<ebur128_state, Destroy> state;
    juce::int64 end = 0;              // the position after the last sample taken
    std::vector<double> stepEnergies; // the K-weighted mean square of each 100 ms step of its segments
    float samplePeak = 0.0f;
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

LoudnessMeter::LoudnessMeter (double sampleRate, int channels, bool measureTruePeak, int filtersPerChannel)
    : sampleRateHz (sampleRate),
      // As many samples as libebur128 reads for a 100 ms window, so that a step's mean square
      // takes in every sample of the step at any rate (1102 at 11.025 kHz).
      samplesPerStep (static_cast<int> (std::lround (sampleRate) * static_cast<long> (stepMilliseconds) / 1000)),
      numFilters (std::max (1, filtersPerChannel)),
      filters (static_cast<size_t> (channels))
{
    for (auto& channel : filters)
        for (int filter = 0; filter < numFilters; ++filter)
            channel.emplace_back (sampleRate);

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
    split (
        block,
        numSamples,
        samplesAdded,
        [this] (int channel, int filter, juce::int64 position, const float* samples, int length)
        { addToLoudness (channel, filter, position, samples, length); },
        [this] (int channel, juce::int64, const float* samples, int length)
        { addToTruePeak (channel, samples, length); });
    samplesAdded += numSamples;
}

// Filter k of K measures the segments k, k + K, k + 2K and so on, each from its lead-in (but the
// first, which starts with the signal) to its end. A single filter measures everything once.
juce::Range<juce::int64> LoudnessMeter::nextStretch (int filter, juce::int64 from, juce::int64 to) const
{
    if (numFilters == 1)
        return { from, to };

    const auto samplesPerSegment = samplesPerStep * stepsPerSegment;
    const auto segmentOfFrom = from / samplesPerSegment;
    // The filter's first segment that ends after from.
    const auto segment = segmentOfFrom + (filter - segmentOfFrom % numFilters + numFilters) % numFilters;
    const auto start = segment == 0 ? 0 : segment * samplesPerSegment - leadInSteps * samplesPerStep;
    return { std::max (start, from), std::min ((segment + 1) * samplesPerSegment, to) };
}

int LoudnessMeter::filterOfStep (juce::int64 step) const
{
    return static_cast<int> (step / stepsPerSegment % numFilters);
}

void LoudnessMeter::addToLoudness (int channel, int filter, juce::int64 position, const float* samples, int numSamples)
{
    auto& measured = filters[static_cast<size_t> (channel)][static_cast<size_t> (filter)];
    measured.samplePeak = std::max (measured.samplePeak, magnitude (samples, numSamples));

    // Split where a 100 ms step ends, so that the step's mean square is read exactly there.
    for (int start = 0; start < numSamples;)
    {
        const auto intoStep = static_cast<int> ((position + start) % samplesPerStep);
        const auto length = std::min (numSamples - start, samplesPerStep - intoStep);

        if (ebur128_add_frames_float (measured.state.get(), samples + start, static_cast<size_t> (length)) !=
            EBUR128_SUCCESS)
            throw std::bad_alloc();

        start += length;
        const auto reached = position + start;

        // A step of a lead-in belongs to another filter's segment.
        if (reached % samplesPerStep != 0 || filterOfStep (reached / samplesPerStep - 1) != filter)
            continue;

        double stepLufs = 0.0;

        if (ebur128_loudness_window (measured.state.get(), stepMilliseconds, &stepLufs) != EBUR128_SUCCESS)
            throw std::bad_alloc();

        measured.stepEnergies.push_back (lufsToEnergy (stepLufs));
    }

    measured.end = position + numSamples;
}

void LoudnessMeter::addToTruePeak (int channel, const float* samples, int numSamples)
{
    auto& truePeak = truePeaks[static_cast<size_t> (channel)];

    if (truePeak.oversampler == nullptr)
    {
        truePeak.peak = std::max (truePeak.peak, magnitude (samples, numSamples));
        return;
    }

    const auto upsample = [&truePeak] (const float* input, int length)
    {
        const float* const channels[] = { input };
        const auto upsampled = truePeak.oversampler->processSamplesUp (
            juce::dsp::AudioBlock<const float> (channels, 1, static_cast<size_t> (length)));
        return magnitude (upsampled.getChannelPointer (0), static_cast<int> (upsampled.getNumSamples()));
    };

    for (int chunkStart = 0; chunkStart < numSamples; chunkStart += oversamplerChunk)
    {
        const auto length = std::min (oversamplerChunk, numSamples - chunkStart);
        const auto* chunk = samples + chunkStart;
        const auto history = static_cast<int> (truePeak.history.size());
        const auto reach = std::max (magnitude (chunk, length), magnitude (truePeak.history.data(), history));

        if (reach * truePeak.gainBound <= truePeak.peak)
        {
            truePeak.skipped = true;
        }
        else
        {
            if (truePeak.skipped)
                upsample (truePeak.history.data(), history); // its values here were within the bound

            truePeak.skipped = false;
            truePeak.peak = std::max (truePeak.peak, upsample (chunk, length));
        }

        truePeak.remember (chunk, length);
    }
}

juce::int64 LoudnessMeter::samplesMeasured() const
{
    juce::int64 measured = 0;

    for (const auto& channel : filters)
        for (const auto& filter : channel)
            measured = std::max (measured, filter.end);

    return measured;
}

// The channels' 100 ms steps added up, each step taken from the filter whose segment it lies in.
std::vector<double> LoudnessMeter::stepEnergies() const
{
    std::vector<double> sums (static_cast<size_t> (samplesMeasured() / samplesPerStep), 0.0);

    for (const auto& channel : filters)
    {
        for (size_t step = 0; step < sums.size(); ++step)
        {
            const auto segment = static_cast<juce::int64> (step) / stepsPerSegment;
            const auto& filter = channel[static_cast<size_t> (filterOfStep (static_cast<juce::int64> (step)))];
            const auto stepOfFilter =
                (segment / numFilters) * stepsPerSegment + static_cast<juce::int64> (step) % stepsPerSegment;
            sums[step] += filter.stepEnergies[static_cast<size_t> (stepOfFilter)];
        }
    }

    return sums;
}

LoudnessFigures LoudnessMeter::figures()
{
    if (! truePeaks.empty() && truePeaks.front().oversampler != nullptr)
    {
        // Silence through the oversamplers brings out the peaks their filters still hold.
        const auto tail = static_cast<int> (std::ceil (truePeaks.front().oversampler->getLatencyInSamples())) + 64;
        const std::vector<float> silence (static_cast<size_t> (tail), 0.0f);

        for (int channel = 0; channel < static_cast<int> (truePeaks.size()); ++channel)
            addToTruePeak (channel, silence.data(), tail);
    }

    const auto steps = stepEnergies();
    LoudnessFigures figures;
    figures.durationSeconds = static_cast<double> (samplesMeasured()) / sampleRateHz;
    figures.integratedLufs = integratedLufs (runningMeans (steps, stepsPerBlock));
    figures.loudnessRangeLu = loudnessRangeLu (runningMeans (steps, stepsPerShortTerm));

    float samplePeak = 0.0f;

    for (const auto& channel : filters)
        for (const auto& filter : channel)
            samplePeak = std::max (samplePeak, filter.samplePeak);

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

MeasuringThread::MeasuringThread (Measure measureSamples)
    : measure (std::move (measureSamples)),
      ring (slotsInRing, std::vector<float> (samplesPerSlot)),
      positions (slotsInRing, 0),
      lengths (slotsInRing, 0),
      worker ([this] { measureHandedOver(); })
{
}

MeasuringThread::~MeasuringThread()
{
    {
        const std::scoped_lock guard (lock);
        stopping = true;
    }

    handedOver.notify_one();
    worker.join();
}

void MeasuringThread::add (juce::int64 position, const float* samples, int numSamples)
{
    if (filling > 0 && position != fillingFrom + filling)
        handOver(); // a slot holds consecutive samples only

    while (numSamples > 0)
    {
        if (filling == 0)
        {
            fillingFrom = position;

            // The slot after the handed-over ones must be measured before it is filled again.
            std::unique_lock guard (lock);
            callerWaiting = true;
            measuredSome.wait (guard, [this] { return added - measured < ring.size() || failure != nullptr; });
            callerWaiting = false;

            if (failure != nullptr)
                std::rethrow_exception (failure);
        }

        auto& slot = ring[added % ring.size()]; // only this thread changes added
        const auto length = std::min (numSamples, samplesPerSlot - filling);
        std::copy (samples, samples + length, slot.begin() + filling);
        filling += length;
        position += length;
        samples += length;
        numSamples -= length;

        if (filling == samplesPerSlot)
            handOver();
    }
}

void MeasuringThread::handOver()
{
    bool wake = false;

    {
        const std::scoped_lock guard (lock);
        positions[added % ring.size()] = fillingFrom;
        lengths[added % ring.size()] = filling;
        ++added;
        wake = workerWaiting;
    }

    filling = 0;

    // A wake-up costs about as much as measuring a short slot: only a waiting worker gets one.
    if (wake)
        handedOver.notify_one();
}

void MeasuringThread::measureHandedOver()
{
    std::unique_lock guard (lock);

    for (;;)
    {
        workerWaiting = true;
        handedOver.wait (guard, [this] { return stopping || measured < added; });
        workerWaiting = false;

        if (stopping)
            return;

        const auto slot = measured % ring.size();
        guard.unlock();

        try
        {
            measure (positions[slot], ring[slot].data(), lengths[slot]);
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

        if (callerWaiting)
            measuredSome.notify_all();
    }
}

void MeasuringThread::waitUntilMeasured()
{
    if (filling > 0)
        handOver(); // its slot was free when its filling began

    std::unique_lock guard (lock);
    callerWaiting = true;
    measuredSome.wait (guard, [this] { return measured == added || failure != nullptr; });
    callerWaiting = false;

    if (failure != nullptr)
        std::rethrow_exception (failure);
}

BackgroundLoudnessMeter::BackgroundLoudnessMeter (double sampleRateHz, int numChannels, bool measureTruePeak)
    : meter (sampleRateHz, numChannels, measureTruePeak, filtersPerChannel)
{
    for (int channel = 0; channel < numChannels; ++channel)
    {
        for (int filter = 0; filter < filtersPerChannel; ++filter)
            filterThreads.push_back (std::make_unique<MeasuringThread> (
                [this, channel, filter] (juce::int64 position, const float* samples, int numSamples)
                { meter.addToLoudness (channel, filter, position, samples, numSamples); }));

        if (measureTruePeak)
            truePeakThreads.push_back (
                std::make_unique<MeasuringThread> ([this, channel] (juce::int64, const float* samples, int numSamples)
                                                   { meter.addToTruePeak (channel, samples, numSamples); }));
    }
}

void BackgroundLoudnessMeter::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    meter.split (
        block,
        numSamples,
        samplesAdded,
        [this] (int channel, int filter, juce::int64 position, const float* samples, int length)
        { filterThreads[static_cast<size_t> (channel * filtersPerChannel + filter)]->add (position, samples, length); },
        [this] (int channel, juce::int64 position, const float* samples, int length)
        { truePeakThreads[static_cast<size_t> (channel)]->add (position, samples, length); });
    samplesAdded += numSamples;
}

LoudnessFigures BackgroundLoudnessMeter::figures()
{
    for (auto* threads : { &filterThreads, &truePeakThreads })
        for (auto& thread : *threads)
            thread->waitUntilMeasured();

    return meter.figures();
}

} // namespace quenvar::render
