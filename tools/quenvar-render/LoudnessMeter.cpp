#include "LoudnessMeter.h"

#include <ebur128.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace quenvar::render
{
namespace
{
    constexpr int measuredModes = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM;

    double linearToDb (double linear)
    {
        return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity();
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

    template <typename Query>
    double perChannelMaximum (int numChannels, Query query) const
    {
        double largest = 0.0;

        for (unsigned int channel = 0; channel < static_cast<unsigned int> (numChannels); ++channel)
        {
            double value = 0.0;

            if (query (measurement, channel, &value) == EBUR128_SUCCESS)
                largest = std::max (largest, value);
        }

        return largest;
    }

    ebur128_state* measurement;
};

LoudnessMeter::LoudnessMeter (double sampleRate, int channels)
    : state (std::make_unique<State> (ebur128_init (static_cast<unsigned int> (channels),
                                                    static_cast<unsigned long> (std::lround (sampleRate)),
                                                    measuredModes))),
      sampleRateHz (sampleRate),
      numChannels (channels)
{
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    if (numSamples <= 0)
        return;

    const auto frames = static_cast<size_t> (numSamples);
    const auto channels = static_cast<size_t> (numChannels);
    interleaved.resize (frames * channels);

    for (size_t channel = 0; channel < channels; ++channel)
    {
        const auto* samples = block.getReadPointer (static_cast<int> (channel));

        for (size_t i = 0; i < frames; ++i)
            interleaved[i * channels + channel] = samples[i];
    }

    if (ebur128_add_frames_float (state->measurement, interleaved.data(), frames) != EBUR128_SUCCESS)
        throw std::bad_alloc();

    samplesMeasured += numSamples;
}

double LoudnessMeter::truePeakDbtp() const
{
    return linearToDb (state->perChannelMaximum (numChannels, ebur128_true_peak));
}

LoudnessFigures LoudnessMeter::figures() const
{
    LoudnessFigures figures;
    figures.durationSeconds = static_cast<double> (samplesMeasured) / sampleRateHz;

    if (double integrated = 0.0;
        ebur128_loudness_global (state->measurement, &integrated) == EBUR128_SUCCESS && std::isfinite (integrated))
        figures.integratedLufs = integrated;

    if (double range = 0.0; ebur128_loudness_range (state->measurement, &range) == EBUR128_SUCCESS)
        figures.loudnessRangeLu = range;

    figures.truePeakDbtp = truePeakDbtp();
    figures.samplePeakDbfs = linearToDb (state->perChannelMaximum (numChannels, ebur128_sample_peak));
    return figures;
}

BackgroundLoudnessMeter::BackgroundLoudnessMeter (double sampleRateHz, int numChannels, int maximumBlockSize)
    : meter (sampleRateHz, numChannels),
      ring (8, juce::AudioBuffer<float> (numChannels, maximumBlockSize)),
      lengths (ring.size(), 0),
      worker ([this] { measureQueuedBlocks(); })
{
}

BackgroundLoudnessMeter::~BackgroundLoudnessMeter()
{
    stop();
}

void BackgroundLoudnessMeter::stop()
{
    {
        const std::scoped_lock guard (lock);
        stopping = true;
    }

    changed.notify_all();

    if (worker.joinable())
        worker.join();
}

void BackgroundLoudnessMeter::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    std::unique_lock guard (lock);
    changed.wait (guard, [this] { return added - measured < ring.size() || failure != nullptr; });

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
    guard.unlock();
    changed.notify_all();
}

void BackgroundLoudnessMeter::measureQueuedBlocks()
{
    std::unique_lock guard (lock);

    for (;;)
    {
        changed.wait (guard, [this] { return measured < added || stopping; });

        if (measured == added)
            return;

        const auto slot = measured % ring.size();
        guard.unlock();

        try
        {
            meter.add (ring[slot], lengths[slot]);
        }
        catch (...)
        {
            guard.lock();
            failure = std::current_exception();
            changed.notify_all();
            return;
        }

        guard.lock();
        ++measured;
        changed.notify_all();
    }
}

LoudnessFigures BackgroundLoudnessMeter::figures()
{
    std::unique_lock guard (lock);
    changed.wait (guard, [this] { return measured == added || failure != nullptr; });

    if (failure != nullptr)
        std::rethrow_exception (failure);

    return meter.figures();
}

} // namespace quenvar::render
