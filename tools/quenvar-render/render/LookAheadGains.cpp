#include "render/LookAheadGains.h"

#include <algorithm>
#include <cmath>

namespace quenvar::render
{
namespace
{
    // Where the two rides part by more than this, a take or talker changed; less, both ride the
    // same take, each in its own way.
    constexpr float partedDb = 3.0f;

    // The frames within this of the widest parting are the change (a pause between takes, which
    // both rides hold through).
    constexpr float changeDb = 1.0f;

    // A change of gain takes twice this, and is made before a take that needs less gain.
    constexpr double moveSeconds = 0.1;

    struct Parting
    {
        size_t from, to; // frames where the rides part by more than partedDb
    };

    std::vector<Parting> findPartings (const std::vector<float>& difference)
    {
        std::vector<Parting> partings;

        for (size_t i = 0; i < difference.size();)
        {
            if (std::abs (difference[i]) <= partedDb)
            {
                ++i;
                continue;
            }

            auto end = i;

            while (end < difference.size() && std::abs (difference[end]) > partedDb)
                ++end;

            partings.push_back ({ i, end });
            i = end;
        }

        return partings;
    }

    // The first frame that takes the backward ride in a parting. The forward ride goes on to the
    // end of the file; the backward one starts the file.
    size_t switchFrame (const Parting& parting, const std::vector<float>& difference)
    {
        if (parting.to == difference.size())
            return parting.to;

        if (parting.from == 0)
            return 0;

        const auto widest = *std::max_element (difference.begin() + static_cast<long> (parting.from),
                                               difference.begin() + static_cast<long> (parting.to),
                                               [] (float a, float b) { return std::abs (a) < std::abs (b); });
        const auto inChange = [&] (size_t i) { return std::abs (difference[i]) >= std::abs (widest) - changeDb; };
        auto first = parting.from;

        while (! inChange (first))
            ++first;

        auto last = parting.to - 1;

        while (! inChange (last))
            --last;

        // The forward ride above the backward one: the next take is louder and needs less gain.
        return widest > 0.0f ? last + 1 : first;
    }

    // The weight of the forward ride in each frame: 1 before a change's switch, 0 after it, and
    // in a straight line between changes.
    std::vector<float> forwardWeights (const std::vector<float>& difference)
    {
        const auto frames = difference.size();
        std::vector<float> weights (frames, 0.0f);
        size_t stretchFrom = 0;
        auto weightBefore = 0.0f; // the file starts on the backward ride

        const auto fillStretch = [&] (size_t to, float weightAfter)
        {
            const auto length = static_cast<float> (to - stretchFrom);

            for (auto i = stretchFrom; i < to; ++i)
                weights[i] = weightBefore + (weightAfter - weightBefore) * static_cast<float> (i - stretchFrom) / length;
        };

        for (const auto& parting : findPartings (difference))
        {
            const auto switchAt = switchFrame (parting, difference);
            fillStretch (parting.from, switchAt > parting.from ? 1.0f : 0.0f);
            std::fill (weights.begin() + static_cast<long> (parting.from), weights.begin() + static_cast<long> (switchAt), 1.0f);
            stretchFrom = parting.to;
            weightBefore = switchAt < parting.to ? 0.0f : 1.0f;
        }

        fillStretch (frames, 1.0f); // and ends on the forward ride
        return weights;
    }

    // The lowest gain within radius frames, then the mean within radius: never above the gain
    // of any frame, so a move down is made before the frame that needs it.
    std::vector<float> smoothDownwardsFirst (const std::vector<float>& gainsDb, size_t radius)
    {
        const auto frames = gainsDb.size();
        const auto window = [&] (size_t i) { return std::pair { i > radius ? i - radius : 0, std::min (frames, i + radius + 1) }; };
        std::vector<float> lowest (frames), smoothed (frames);

        for (size_t i = 0; i < frames; ++i)
        {
            const auto [from, to] = window (i);
            lowest[i] = *std::min_element (gainsDb.begin() + static_cast<long> (from), gainsDb.begin() + static_cast<long> (to));
        }

        for (size_t i = 0; i < frames; ++i)
        {
            const auto [from, to] = window (i);
            double sum = 0.0;

            for (auto j = from; j < to; ++j)
                sum += lowest[j];

            smoothed[i] = static_cast<float> (sum / static_cast<double> (to - from));
        }

        return smoothed;
    }
} // namespace

std::vector<float> combineRides (const std::vector<float>& forwardDb,
                                 const std::vector<float>& backwardDb,
                                 double framesPerSecond)
{
    const auto frames = std::min (forwardDb.size(), backwardDb.size());
    std::vector<float> difference (frames), combined (frames);

    for (size_t i = 0; i < frames; ++i)
        difference[i] = forwardDb[i] - backwardDb[i];

    const auto weights = forwardWeights (difference);

    for (size_t i = 0; i < frames; ++i)
        combined[i] = weights[i] * forwardDb[i] + (1.0f - weights[i]) * backwardDb[i];

    return smoothDownwardsFirst (combined, static_cast<size_t> (std::lround (moveSeconds * framesPerSecond)));
}

FrameGains::FrameGains (std::vector<float> gainsDb, int frameLength) : frameSamples (frameLength)
{
    gains.reserve (gainsDb.size());

    for (const auto gainDb : gainsDb)
        gains.push_back (juce::Decibels::decibelsToGain (gainDb, -200.0f));
}

float FrameGains::gainAt (juce::int64 sample) const
{
    if (gains.empty())
        return 1.0f;

    // Frame i's gain holds at its middle; before the first middle and after the last, it stays.
    const auto position = (static_cast<double> (sample) + 0.5) / frameSamples - 0.5;
    const auto last = static_cast<double> (gains.size() - 1);
    const auto clamped = std::clamp (position, 0.0, last);
    const auto index = static_cast<size_t> (clamped);
    const auto next = std::min (index + 1, gains.size() - 1);
    const auto fraction = static_cast<float> (clamped - static_cast<double> (index));
    return gains[index] + (gains[next] - gains[index]) * fraction;
}

void FrameGains::process (juce::AudioBuffer<float>& block)
{
    const auto numSamples = block.getNumSamples();

    for (int i = 0; i < numSamples; ++i)
    {
        const auto gain = gainAt (samplesDone + i);

        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            block.getWritePointer (channel)[i] *= gain;
    }

    samplesDone += numSamples;
}

} // namespace quenvar::render
