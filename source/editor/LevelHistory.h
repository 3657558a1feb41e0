#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

// What the editor has seen of the meter feed: the input and output levels of the last
// `capacity` timer ticks in a ring, and the values of the latest tick. One entry is one tick.
struct LevelHistory
{
    static constexpr int capacity = 360;

    using Series = std::array<float, capacity>;

    Series input {};
    Series output {};
    int writeIndex = 0;
    int count = 0;
    float latestGainDb = 0.0f;
    float latestInputDb = -100.0f;
    float latestOutputDb = -100.0f;
    bool holding = false;

    // Values are kept exactly as read: the painting decides how to show them.
    void push (float inputDb, float outputDb, float gainDb) noexcept
    {
        const auto slot = static_cast<std::size_t> (writeIndex);
        input[slot] = inputDb;
        output[slot] = outputDb;
        writeIndex = (writeIndex + 1) % capacity;
        count = std::min (count, capacity - 1) + 1;
        latestInputDb = inputDb;
        latestOutputDb = outputDb;
        latestGainDb = gainDb;
    }

    // The slot of the k-th oldest valid entry, k from 0 to count - 1.
    std::size_t slotOfOldest (int k) const noexcept
    {
        return static_cast<std::size_t> ((writeIndex - count + k + capacity) % capacity);
    }
};
