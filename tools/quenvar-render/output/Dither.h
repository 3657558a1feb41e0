#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace quenvar::render
{
// Turns float samples into integers of a given width the way mastering tools do: TPDF dither
// (the sum of two independent uniform values, ±1 LSB peak) added before rounding to the nearest
// step, so that the error is noise of a constant 0.5 LSB RMS (the dither's 1/6 LSB² and the
// rounding's 1/12) whatever the signal, instead of distortion that follows it. Without dither it
// rounds to the nearest step. Each channel has a generator of its own, seeded from the seed
// and the channel's number, so the same input gives the same output whatever the block size.
class Quantiser
{
public:
    Quantiser (int bitsPerSample, bool dither, int numChannels, std::uint64_t seed = defaultSeed);

    // The block's samples as integers left-justified in 32 bits (the form
    // juce::AudioFormatWriter::write takes), one null-terminated pointer per channel; valid until
    // the next call.
    const int** quantise (const juce::AudioBuffer<float>& block, int numSamples);

    bool dithers() const
    {
        return dither;
    }

    static constexpr std::uint64_t defaultSeed = 0x5155454e564152ull;

private:
    // splitmix64: a few instructions per value, and uniform and uncorrelated enough for dither.
    struct Generator
    {
        std::uint64_t state;
        double nextUniform() noexcept;
    };

    int bitsPerSample;
    bool dither;
    std::vector<Generator> generators;
    std::vector<std::vector<int>> channels;
    std::vector<const int*> pointers;
};

} // namespace quenvar::render
