#include "render/LookAheadGains.h"

#include "render/RideCosts.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace quenvar::render
{
namespace
{
    // Where the two rides part by more than this, a take or talker changed; less, both ride the
    // same take, each in its own way.
    constexpr float partedDb = 3.0f;

    // A change of gain takes twice this, and is made before a take that needs less gain.
    constexpr double moveSeconds = 0.1;

    bool parted (const RideFrame& frame)
    {
        return std::abs (frame.forwardDb - frame.backwardDb) > partedDb;
    }

    // The runs of frames where the rides part, with the costs a switch within each is weighed by.
    std::vector<Parting> findPartings (TwoRides& rides, const RiderSettings& settings)
    {
        RideCosts costs (rides, settings);
        std::vector<Parting> partings;
        auto inParting = false;

        for (size_t at = 0; at < rides.frames(); ++at)
        {
            const auto frame = costs.next();

            if (parted (frame.rides) == inParting)
                continue;

            if (inParting)
            {
                partings.back().to = at;
                partings.back().backwardCostAtTo = frame.backwardCostBefore;
            }
            else
            {
                partings.push_back ({ at, rides.frames(), frame.forwardCostBefore, 0.0, at, 0.0, at });
            }

            inParting = ! inParting;
        }

        return partings;
    }

    // The forward ride goes on to the end of the file; the backward one starts it. Between, the
    // switch is searched for.
    bool searched (const Parting& parting, size_t frames)
    {
        return parting.to != frames && parting.from != 0;
    }

    // What taking the forward ride before `at` and the backward one from it costs over a parting.
    double costOf (const RideCosts::Frame& at, const Parting& parting)
    {
        return at.forwardCostBefore - parting.forwardCostAtFrom + parting.backwardCostAtTo - at.backwardCostBefore;
    }

    // Calls visit (parting, at, frame) at each frame `at` from a searched parting's first to the
    // one after its last.
    template <typename Visit>
    void
    walkSearchedPartings (TwoRides& rides, const RiderSettings& settings, std::vector<Parting>& partings, Visit visit)
    {
        RideCosts costs (rides, settings);
        auto parting = partings.begin();

        for (size_t at = 0; at < rides.frames(); ++at)
        {
            const auto frame = costs.next();

            while (parting != partings.end() && (at > parting->to || ! searched (*parting, rides.frames())))
                ++parting;

            if (parting == partings.end())
                return;

            if (at >= parting->from)
                visit (*parting, at, frame);
        }
    }

    // The frame that costs least, the first of them.
    void findBest (TwoRides& rides, const RiderSettings& settings, std::vector<Parting>& partings)
    {
        walkSearchedPartings (rides,
                              settings,
                              partings,
                              [] (Parting& parting, size_t at, const RideCosts::Frame& frame)
                              {
                                  const auto cost = costOf (frame, parting);

                                  if (at == parting.from || cost < parting.bestCost)
                                  {
                                      parting.bestAt = at;
                                      parting.bestCost = cost;
                                  }
                              });
    }

    // The run of frames around a parting's best that cost about as little, seen frame by frame.
    class SameCostRun
    {
    public:
        void see (const Parting& parting, size_t at, const RideCosts::Frame& frame)
        {
            if (of != &parting)
            {
                *this = {};
                of = &parting;
            }

            const auto sameCost = costOf (frame, parting) <= parting.bestCost * (1.0 + 1.0e-9) + 1.0e-9;
            const auto rises = frame.rides.backwardDb > frame.rides.forwardDb;

            if (at < parting.bestAt)
                sameSince = sameCost ? sameSince.value_or (at) : std::optional<size_t>();
            else if (at == parting.bestAt)
                startAtBest (at, rises);
            else if (growing && sameCost)
                growTo (at, rises);
            else
                growing = false;

            if (at + 1 == parting.to)
                risesAtEnd = rises;
        }

        // The first frame that takes the backward ride, once the frame after the parting is seen:
        // where several cost the same (a pause), the latest that lets the gain finish its move
        // before the next take speaks, so that the pause keeps the level the take before left it
        // at until then. The smoothing makes a rise after the switch and a fall before it.
        size_t switchFrame (size_t moveFrames) const
        {
            const auto rises = last < of->to ? risesAtLast : risesAtEnd;
            return rises ? std::max (first, last - std::min (last, 2 * moveFrames)) : last;
        }

    private:
        void startAtBest (size_t at, bool rises)
        {
            first = sameSince.value_or (at);
            growTo (at, rises);
            growing = true;
        }

        void growTo (size_t at, bool rises)
        {
            last = at;
            risesAtLast = rises;
        }

        const Parting* of = nullptr;
        std::optional<size_t> sameSince; // before the best: where the frames costing the same began
        size_t first = 0, last = 0;
        bool growing = false;
        bool risesAtLast = false, risesAtEnd = false; // whether the backward ride is the higher there
    };

    // The first frame of each parting that takes the backward ride: of the frames before which the
    // forward ride and after which the backward one cost least, the one SameCostRun chooses.
    void
    findSwitches (TwoRides& rides, const RiderSettings& settings, std::vector<Parting>& partings, size_t moveFrames)
    {
        SameCostRun run;
        walkSearchedPartings (rides,
                              settings,
                              partings,
                              [&] (Parting& parting, size_t at, const RideCosts::Frame& frame)
                              {
                                  run.see (parting, at, frame);

                                  if (at == parting.to)
                                      parting.switchAt = run.switchFrame (moveFrames);
                              });
    }
} // namespace

CombinedRides::CombinedRides (TwoRides& ridesToCombine, const RiderSettings& settings)
    : rides (ridesToCombine),
      moveFrames (static_cast<size_t> (std::lround (moveSeconds * rides.framesPerSecond()))),
      partings (findPartings (rides, settings))
{
    // A switch's cost needs the backward ride's cost at the parting's end, and the run of frames
    // that cost the same needs the least cost of all: each is a pass of its own, so that the sums
    // are made in the order they always were and the gains come out bit for bit the same.
    for (auto& parting : partings)
        if (! searched (parting, rides.frames()))
            parting.switchAt = parting.to == rides.frames() ? parting.to : 0;

    findBest (rides, settings, partings);
    findSwitches (rides, settings, partings, moveFrames);
    rides.rewind();
    trimmed.emplace (rides, partings, settings);
}

void CombinedRides::combineUpTo (size_t end)
{
    for (auto frame = combinedFrom + combined.size(); frame < end; ++frame)
        combined.push_back (trimmed->nextGainDb());
}

std::pair<size_t, size_t> CombinedRides::smoothingWindow (size_t frame) const
{
    return { frame > moveFrames ? frame - moveFrames : 0, std::min (frames(), frame + moveFrames + 1) };
}

// The lowest combined gain within moveFrames of each frame up to `end`.
void CombinedRides::takeLowestUpTo (size_t end)
{
    for (auto frame = lowestFrom + lowest.size(); frame < end; ++frame)
    {
        const auto [from, to] = smoothingWindow (frame);
        combineUpTo (to);
        lowest.push_back (*std::min_element (combined.begin() + static_cast<long> (from - combinedFrom),
                                             combined.begin() + static_cast<long> (to - combinedFrom)));

        for (; combinedFrom < smoothingWindow (frame + 1).first; ++combinedFrom)
            combined.pop_front();
    }
}

// The lowest gain within moveFrames, then the mean within moveFrames: never above the gain of
// any frame, so a move down is made before the frame that needs it.
float CombinedRides::nextGainDb()
{
    const auto [from, to] = smoothingWindow (framesGiven);
    takeLowestUpTo (to);
    double sum = 0.0;

    for (auto frame = from; frame < to; ++frame)
        sum += lowest[frame - lowestFrom];

    for (++framesGiven; lowestFrom < smoothingWindow (framesGiven).first; ++lowestFrom)
        lowest.pop_front();

    return static_cast<float> (sum / static_cast<double> (to - from));
}

FrameGains::FrameGains (std::unique_ptr<CombinedRides> gains, int frameLength)
    : gainsDb (std::move (gains)), frameSamples (frameLength)
{
}

float FrameGains::linearGainOf (size_t frame)
{
    for (; framesTaken <= frame; ++framesTaken)
    {
        gainBefore = latestGain;
        latestGain = juce::Decibels::decibelsToGain (gainsDb->nextGainDb(), -200.0f);
    }

    return frame + 1 == framesTaken ? latestGain : gainBefore;
}

void FrameGains::process (juce::AudioBuffer<float>& block)
{
    const auto numSamples = block.getNumSamples();
    const auto frames = gainsDb->frames();
    const auto last = frames == 0 ? 0 : frames - 1;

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
        const auto from = frames == 0 ? 1.0f : linearGainOf (std::min (index, last));
        const auto to = frames == 0 ? 1.0f : linearGainOf (std::min (index + 1, last));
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
