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

    // A change of gain takes twice this, and is made before a take that needs less gain.
    constexpr double moveSeconds = 0.1;

    struct Parting
    {
        size_t from, to; // frames where the rides part by more than partedDb
    };

    std::vector<Parting> findPartings (const TwoRides& rides)
    {
        const auto frames = rides.forwardDb.size();
        const auto parted = [&] (size_t i) { return std::abs (rides.forwardDb[i] - rides.backwardDb[i]) > partedDb; };
        std::vector<Parting> partings;

        for (size_t i = 0; i < frames; ++i)
        {
            if (! parted (i))
                continue;

            auto end = i;

            while (end < frames && parted (end))
                ++end;

            partings.push_back ({ i, end });
            i = end;
        }

        return partings;
    }

    // The input's level around each frame, over about a syllable, so that a ride is judged on
    // what is heard rather than on a syllable's rise and fall.
    constexpr double aroundSeconds = 0.1;

    std::vector<double> levelsAround (const TwoRides& rides)
    {
        const auto frames = rides.inputLevelDb.size();
        const auto radius = static_cast<size_t> (std::lround (aroundSeconds * rides.framesPerSecond));
        std::vector<double> energySums (frames + 1, 0.0), levels (frames);

        for (size_t i = 0; i < frames; ++i)
            energySums[i + 1] = energySums[i] + std::pow (10.0, rides.inputLevelDb[i] / 10.0);

        for (size_t i = 0; i < frames; ++i)
        {
            const auto from = i > radius ? i - radius : 0;
            const auto to = std::min (frames, i + radius + 1);
            levels[i] =
                10.0 * std::log10 ((energySums[to] - energySums[from]) / static_cast<double> (to - from) + 1.0e-12);
        }

        return levels;
    }

    // How far a ride puts each frame that speaks (its own level at or above the hold threshold)
    // from the middle of the target window, squared and summed from the first frame: the cost of
    // the ride up to each frame.
    std::vector<double> costsUpTo (const std::vector<float>& gainsDb,
                                   const TwoRides& rides,
                                   const std::vector<double>& levelsAroundDb,
                                   const RiderSettings& settings)
    {
        const auto middleDb = 0.5 * (settings.minDb + settings.maxDb);
        std::vector<double> sums (gainsDb.size() + 1, 0.0);

        for (size_t i = 0; i < gainsDb.size(); ++i)
        {
            const auto errorDb = levelsAroundDb[i] + gainsDb[i] - middleDb;
            sums[i + 1] = sums[i] + (rides.inputLevelDb[i] >= settings.holdDb ? errorDb * errorDb : 0.0);
        }

        return sums;
    }

    struct RideCosts
    {
        std::vector<double> forward, backward; // costsUpTo each ride
    };

    // The first frame of a parting that takes the backward ride: the frame before which the
    // forward ride and after which the backward one cost least. Where several cost the same (a
    // pause), the latest that lets the gain finish its move before the next take speaks, so that
    // the pause keeps the level the take before left it at until then. The forward ride goes on
    // to the end of the file; the backward one starts it.
    size_t switchFrame (const Parting& parting, const RideCosts& costs, const TwoRides& rides, size_t moveFrames)
    {
        if (parting.to == rides.forwardDb.size())
            return parting.to;

        if (parting.from == 0)
            return 0;

        const auto costOf = [&] (size_t at)
        { return costs.forward[at] - costs.forward[parting.from] + costs.backward[parting.to] - costs.backward[at]; };
        auto best = parting.from;

        for (auto at = parting.from; at <= parting.to; ++at)
            if (costOf (at) < costOf (best))
                best = at;

        const auto sameCost = [&] (size_t at) { return costOf (at) <= costOf (best) * (1.0 + 1.0e-9) + 1.0e-9; };
        auto first = best, last = best;

        while (first > parting.from && sameCost (first - 1))
            --first;

        while (last < parting.to && sameCost (last + 1))
            ++last;

        // smoothDownwardsFirst makes a rise after the switch and a fall before it.
        const auto rises =
            rides.backwardDb[std::min (last, parting.to - 1)] > rides.forwardDb[std::min (last, parting.to - 1)];
        return rises ? std::max (first, last - std::min (last, 2 * moveFrames)) : last;
    }

    // The weight of the forward ride in each frame: 1 before a change's switch, 0 after it, and
    // in a straight line between changes.
    std::vector<float> forwardWeights (const TwoRides& rides, const RiderSettings& settings, size_t moveFrames)
    {
        const auto frames = rides.forwardDb.size();
        const auto levelsDb = levelsAround (rides);
        const RideCosts costs { costsUpTo (rides.forwardDb, rides, levelsDb, settings),
                                costsUpTo (rides.backwardDb, rides, levelsDb, settings) };
        std::vector<float> weights (frames, 0.0f);
        size_t stretchFrom = 0;
        auto weightBefore = 0.0f; // the file starts on the backward ride

        const auto fillStretch = [&] (size_t to, float weightAfter)
        {
            const auto length = static_cast<float> (to - stretchFrom);

            for (auto i = stretchFrom; i < to; ++i)
                weights[i] =
                    weightBefore + (weightAfter - weightBefore) * static_cast<float> (i - stretchFrom) / length;
        };

        for (const auto& parting : findPartings (rides))
        {
            const auto switchAt = switchFrame (parting, costs, rides, moveFrames);
            fillStretch (parting.from, switchAt > parting.from ? 1.0f : 0.0f);
            std::fill (weights.begin() + static_cast<long> (parting.from),
                       weights.begin() + static_cast<long> (switchAt),
                       1.0f);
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
        const auto window = [&] (size_t i) {
            return std::pair { i > radius ? i - radius : 0, std::min (frames, i + radius + 1) };
        };
        std::vector<float> lowest (frames), smoothed (frames);

        for (size_t i = 0; i < frames; ++i)
        {
            const auto [from, to] = window (i);
            lowest[i] = *std::min_element (gainsDb.begin() + static_cast<long> (from),
                                           gainsDb.begin() + static_cast<long> (to));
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

std::vector<float> combineRides (const TwoRides& rides, const RiderSettings& settings)
{
    const auto frames = rides.forwardDb.size();
    const auto moveFrames = static_cast<size_t> (std::lround (moveSeconds * rides.framesPerSecond));
    const auto weights = forwardWeights (rides, settings, moveFrames);
    std::vector<float> combined (frames);

    for (size_t i = 0; i < frames; ++i)
        combined[i] = weights[i] * rides.forwardDb[i] + (1.0f - weights[i]) * rides.backwardDb[i];

    return smoothDownwardsFirst (combined, moveFrames);
}

FrameGains::FrameGains (const std::vector<float>& gainsDb, int frameLength) : frameSamples (frameLength)
{
    gains.reserve (gainsDb.size());

    for (const auto gainDb : gainsDb)
        gains.push_back (juce::Decibels::decibelsToGain (gainDb, -200.0f));
}

void FrameGains::process (juce::AudioBuffer<float>& block)
{
    const auto numSamples = block.getNumSamples();
    const auto last = gains.empty() ? 0 : gains.size() - 1;

    for (int i = 0; i < numSamples;)
    {
        // From the middle of frame `index` to the middle of the next; before the first middle
        // and after the last the gain stays.
        const auto sample = samplesDone + i;
        const auto half = frameSamples / 2;
        const auto index = static_cast<size_t> (std::max<juce::int64> (0, (sample - half) / frameSamples));
        const auto segmentStart = static_cast<juce::int64> (index) * frameSamples + half;
        const auto segmentEnd = sample < half ? half : segmentStart + frameSamples;
        const auto count = static_cast<int> (std::min<juce::int64> (numSamples - i, segmentEnd - sample));
        const auto from = gains.empty() ? 1.0f : gains[std::min (index, last)];
        const auto to = gains.empty() ? 1.0f : gains[std::min (index + 1, last)];
        const auto step = sample < half ? 0.0f : (to - from) / static_cast<float> (frameSamples);
        auto gain = from + step * static_cast<float> (sample < half ? 0 : sample - segmentStart);

        for (int n = 0; n < count; ++n, gain += step)
            for (int channel = 0; channel < block.getNumChannels(); ++channel)
                block.getWritePointer (channel)[i + n] *= gain;

        i += count;
    }

    samplesDone += numSamples;
}

} // namespace quenvar::render
