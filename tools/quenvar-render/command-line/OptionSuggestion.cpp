/*
 * Finds the known option name nearest to a mistyped one. closestOptionName first looks for a
 * single name that the typed text begins, and failing that compares each name through slipsBetween
 * and keeps the nearest within a limit.
 */
#include "command-line/OptionSuggestion.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace quenvar::render
{
namespace
{
    constexpr int lettersPerSlip = 4;

    // The slips that turn one text into the other: letters inserted, deleted or changed, and
    // two neighbours swapped (the optimal string alignment distance).
    int slipsBetween (const juce::String& a, const juce::String& b)
    {
        const auto lengthA = a.length();
        const auto lengthB = b.length();
        // slips[i][j] holds the slips between the first i letters of a and the first j of b; index
        // 0 stands for an empty text.
        std::vector<std::vector<int>> slips (static_cast<size_t> (lengthA + 1),
                                             std::vector<int> (static_cast<size_t> (lengthB + 1)));
        const auto at = [&slips] (int i, int j) -> int&
        { return slips[static_cast<size_t> (i)][static_cast<size_t> (j)]; };

        for (int i = 0; i <= lengthA; ++i)
            at (i, 0) = i;

        for (int j = 0; j <= lengthB; ++j)
            at (0, j) = j;

        for (int i = 1; i <= lengthA; ++i)
        {
            for (int j = 1; j <= lengthB; ++j)
            {
                const auto changed = a[i - 1] == b[j - 1] ? 0 : 1;
                at (i, j) = std::min ({ at (i - 1, j) + 1, at (i, j - 1) + 1, at (i - 1, j - 1) + changed });

                // Without this, "plto" for "plot" would cost two changes; with it, at (2, 2) + 1
                // gives 1.
                if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                    at (i, j) = std::min (at (i, j), at (i - 2, j - 2) + 1);
            }
        }

        return at (lengthA, lengthB);
    }
} // namespace

juce::String closestOptionName (const juce::String& unknown, const juce::StringArray& knownNames)
{
    // Only the typed text is lower-cased, so the known names must be lower-case already.
    const auto typed = unknown.toLowerCase();
    juce::StringArray begun;

    for (const auto& name : knownNames)
        if (name.startsWith (typed))
            begun.add (name);

    if (begun.size() == 1)
        return begun[0];

    juce::String closest;
    auto fewestSlips = std::numeric_limits<int>::max();

    for (const auto& name : knownNames)
    {
        const auto slips = slipsBetween (typed, name);

        // The dashes count as letters: "--plot" has 6 and allows 1 slip, "--loudness-target" has
        // 17 and allows 4. On a tie the earlier name stays.
        if (slips <= std::max (1, name.length() / lettersPerSlip) && slips < fewestSlips)
        {
            closest = name;
            fewestSlips = slips;
        }
    }

    return closest;
}

} // namespace quenvar::render
