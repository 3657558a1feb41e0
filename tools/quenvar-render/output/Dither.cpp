/*
 * Scales each float sample to steps of the chosen width, adds the noise, rounds, clips and shifts
 * the result to the top of an int. Generator state carries over between calls, so blocks must
 * arrive in order.
 */
#include "output/Dither.h"

#include <algorithm>
#include <cmath>

namespace quenvar::render
{
double Quantiser::Generator::nextUniform() noexcept
{
    state += 0x9e3779b97f4a7c15ull;
    auto z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return static_cast<double> (z >> 11) * 0x1.0p-53; // [0, 1)
}

// The extra pointer stays nullptr and ends the list that quantise() returns.
Quantiser::Quantiser (int bits, bool useDither, int numChannels, std::uint64_t seed)
    : bitsPerSample (bits),
      dither (useDither),
      channels (static_cast<size_t> (numChannels)),
      pointers (static_cast<size_t> (numChannels) + 1, nullptr)
{
    jassert (bits >= 8 && bits <= 32);

    for (int channel = 0; channel < numChannels; ++channel)
        generators.push_back (
            { seed ^ (std::uint64_t { 0xd1b54a32d192ed03 } * static_cast<std::uint64_t> (channel + 1)) });
}

const int** Quantiser::quantise (const juce::AudioBuffer<float>& block, int numSamples)
{
    // At 16 bits steps is 32768 and justify 65536, so 0.5 without dither becomes step 16384 and is
    // stored as 1073741824.
    const auto steps = std::ldexp (1.0, bitsPerSample - 1); // steps from 0 to full scale
    const auto justify = std::ldexp (1.0, 32 - bitsPerSample);

    for (size_t channel = 0; channel < channels.size(); ++channel)
    {
        auto& out = channels[channel];
        out.resize (static_cast<size_t> (numSamples));
        const auto* in = block.getReadPointer (static_cast<int> (channel));
        auto& generator = generators[channel];

        for (int i = 0; i < numSamples; ++i)
        {
            // The difference of two values in [0, 1) is triangular like their sum, but centred on
            // zero.
            const auto noise = dither ? generator.nextUniform() - generator.nextUniform() : 0.0;
            const auto sample = std::isnan (in[i]) ? 0.0 : static_cast<double> (in[i]);
            // The top is one step short of full scale: 1.0 at 16 bits gives 32767, as 32768 would
            // overflow the int.
            const auto step = std::clamp (std::floor (sample * steps + noise + 0.5), -steps, steps - 1.0);
            out[static_cast<size_t> (i)] = static_cast<int> (step * justify);
        }

        pointers[channel] = out.data();
    }

    return pointers.data();
}

} // namespace quenvar::render
