#include "render/TakeTrims.h"

#include <algorithm>
#include <cmath>

namespace quenvar::render
{
namespace
{
    // The output's level is heard over this on either side of a frame: long enough that a
    // syllable's stress or a phrase's pause moves it little, short enough to follow the speech.
    constexpr double heardSeconds = 1.5;
} // namespace

TakeTrims::TakeTrims (TwoRides& ridesToTrim, const std::vector<Parting>& partings, const RiderSettings& riderSettings)
    : rides (ridesToTrim),
      settings (riderSettings),
      weights (partings, rides.frames()),
      radius (static_cast<size_t> (std::lround (heardSeconds * rides.framesPerSecond()))),
      energySums { 0.0 }
{
    for (const auto& parting : partings)
        if (parting.switchAt > 0 && parting.switchAt < rides.frames())
            takeStarts.push_back (parting.switchAt);
}

void TakeTrims::readUpTo (size_t end)
{
    for (auto frame = heardFrom + heard.size(); frame < end; ++frame)
    {
        const auto ridden = rides.next();
        const auto gainDb = weightedGainDb (ridden, weights.forwardWeight (frame));
        heard.push_back ({ gainDb, ridden.inputLevelDb >= settings.holdDb });
        energySums.push_back (energySums.back() + std::pow (10.0, (ridden.inputLevelDb + gainDb) / 10.0));
    }
}

double TakeTrims::levelDb (size_t from, size_t to) const
{
    const auto energy = energySums[to - heardFrom] - energySums[from - heardFrom];
    return 10.0 * std::log10 (energy / static_cast<double> (to - from) + 1.0e-12);
}

float TakeTrims::nextGainDb()
{
    const auto frame = framesGiven++;

    while (nextTake < takeStarts.size() && frame >= takeStarts[nextTake])
        ++nextTake;

    const auto takeFrom = nextTake > 0 ? takeStarts[nextTake - 1] : 0;
    const auto takeTo = nextTake < takeStarts.size() ? takeStarts[nextTake] : rides.frames();
    auto from = std::max (takeFrom, frame > radius ? frame - radius : 0);
    auto to = std::min (takeTo, frame + radius + 1);
    readUpTo (to);
    const auto gainDb = heard[frame - heardFrom].gainDb;

    if (heard[frame - heardFrom].speaks)
    {
        // The pause before the first syllable heard and after the last is no part of the speech
        // (a pause within it is).
        while (! heard[from - heardFrom].speaks)
            ++from;

        while (! heard[to - 1 - heardFrom].speaks)
            --to;

        const auto middleDb = 0.5 * (settings.minDb + settings.maxDb);
        const auto widthDb = std::abs (static_cast<double> (settings.maxDb - settings.minDb));
        trimDb = static_cast<float> (std::clamp (middleDb - levelDb (from, to), -widthDb, widthDb));
    }

    for (; heardFrom + radius < framesGiven; ++heardFrom)
    {
        heard.pop_front();
        energySums.pop_front();
    }

    return std::clamp (gainDb + trimDb, -settings.rangeDb, settings.rangeDb);
}

} // namespace quenvar::render
