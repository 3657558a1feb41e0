#pragma once

// Takes of four talkers at levels up to 18 dB apart, some after a pause and some straight on
// from the take before, and how a ride meets each change: the 1 s level over the first seconds
// of each take against the level the take settles at. The same audio every time.
#include "rigs/Conversation.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quenvar::test
{
struct Take
{
    double startSeconds; // the take's first syllable
    double endSeconds;
};

struct TakeChangeMaterial
{
    juce::AudioBuffer<float> audio; // stereo at Conversation::sampleRateHz, both channels the same
    std::vector<Take> takes;
};

namespace take_changes_detail
{
    struct TakePlan
    {
        int voice;
        double speechLevelDb;
        double lengthSeconds;
        double pauseBeforeSeconds; // 0: the take starts on the take before's last syllable
    };

    inline int samplesOf (double seconds)
    {
        return juce::roundToInt (seconds * Conversation::sampleRateHz);
    }
} // namespace take_changes_detail

// About two minutes: rises and falls of 6 to 18 dB, half of them after a pause of 0.8-2 s.
inline TakeChangeMaterial makeTakeChanges()
{
    using namespace take_changes_detail;
    const TakePlan plan[] = { { 0, -20.0, 16.0, 0.0 }, { 1, -38.0, 14.0, 0.0 }, { 0, -20.0, 13.0, 1.2 },
                              { 2, -30.0, 12.0, 0.0 }, { 3, -24.0, 13.0, 0.8 }, { 1, -38.0, 13.0, 1.5 },
                              { 0, -20.0, 12.0, 0.0 }, { 2, -30.0, 13.0, 2.0 }, { 3, -24.0, 12.0, 0.0 } };
    conversation_detail::Voice voices[] = { conversation_detail::Voice (130.0, 11),
                                            conversation_detail::Voice (190.0, 23),
                                            conversation_detail::Voice (110.0, 37),
                                            conversation_detail::Voice (220.0, 41) };
    std::vector<float> mix;
    TakeChangeMaterial result;

    for (const auto& take : plan)
    {
        mix.resize (mix.size() + static_cast<size_t> (samplesOf (take.pauseBeforeSeconds)), 0.0f);
        const auto length = samplesOf (take.lengthSeconds);
        std::vector<float> voice (static_cast<size_t> (length), 0.0f), breaths (static_cast<size_t> (length), 0.0f);
        std::vector<bool> speaking (static_cast<size_t> (length), false);
        voices[take.voice].speak (voice.data(), speaking, length, breaths.data());

        // Cut after the last syllable, so that a take without a pause starts on it.
        const auto spoken =
            static_cast<int> (std::find (speaking.rbegin(), speaking.rend(), true).base() - speaking.begin());
        const auto gain = juce::Decibels::decibelsToGain (take.speechLevelDb) /
                          conversation_detail::rmsOfMarked (voice.data(), speaking, spoken);
        const auto breathGain = juce::Decibels::decibelsToGain (take.speechLevelDb - 30.0) / 0.4;
        const auto from = static_cast<double> (mix.size()) / Conversation::sampleRateHz;
        result.takes.push_back ({ from, from + spoken / Conversation::sampleRateHz });

        for (int i = 0; i < spoken; ++i)
            mix.push_back (static_cast<float> (gain * voice[static_cast<size_t> (i)] +
                                               breathGain * breaths[static_cast<size_t> (i)]));
    }

    // The room under it all.
    juce::Random random (5);
    const auto noiseGain = juce::Decibels::decibelsToGain (Conversation::roomNoiseDb) / 0.2;
    auto lowPassed = 0.0;

    for (auto& sample : mix)
    {
        lowPassed += (2.0 * random.nextDouble() - 1.0 - lowPassed) * 0.2;
        sample += static_cast<float> (noiseGain * lowPassed);
    }

    const auto numSamples = static_cast<int> (mix.size());
    result.audio.setSize (2, numSamples);

    for (int channel = 0; channel < 2; ++channel)
        result.audio.copyFrom (channel, 0, mix.data(), numSamples);

    return result;
}

// How a ride meets the changes, in dB: the error of the output's 1 s level, every 0.1 s from
// 0.3 s to 5 s into each take, against the median of the same levels from 5 s on in that take
// (its settled level). A level is of the second around its moment, cut at the take's start; it
// counts only where the input speaks (its own 1 s level no more than 10 dB under the take's
// median). Beside them, how even the whole sounds.
struct TakeChangeErrors
{
    double meanErrorDb = 0.0;       // of the errors' sizes
    double worstOvershootDb = 0.0;  // the largest error, 0 or above
    double worstUndershootDb = 0.0; // the smallest, 0 or below
    double settledRangeDb = 0.0;    // the loudest take's settled level over the quietest's
    double spreadDb = 0.0;          // the 10th to the 90th percentile of the 3 s levels, a second apart within takes
};

inline TakeChangeErrors measureTakeChanges (const juce::AudioBuffer<float>& input,
                                            const juce::AudioBuffer<float>& output,
                                            const std::vector<Take>& takes,
                                            double sampleRateHz)
{
    const auto length = std::min (input.getNumSamples(), output.getNumSamples());
    const auto sample = [&] (double seconds)
    { return std::clamp (juce::roundToInt (seconds * sampleRateHz), 0, length); };
    const auto levelAround = [&] (const juce::AudioBuffer<float>& audio, const Take& take, double seconds)
    {
        const auto from = sample (std::max (take.startSeconds, seconds - 0.5));
        const auto to = sample (std::min (take.endSeconds, seconds + 0.5));
        return levelDb (audio, from, std::max (1, to - from));
    };
    const auto percentile = [] (std::vector<double> values, double fraction)
    {
        std::sort (values.begin(), values.end());
        return values.empty() ? 0.0 : values[static_cast<size_t> (fraction * static_cast<double> (values.size() - 1))];
    };
    const auto median = [] (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };

    TakeChangeErrors result;
    std::vector<double> settledLevels, threeSecondLevels;
    double sumOfSizes = 0.0;
    int count = 0;

    for (const auto& take : takes)
    {
        std::vector<double> settledInput, settledOutput, startInput, startOutput;

        for (int tenths = 3; take.startSeconds + tenths * 0.1 + 0.5 <= take.endSeconds; ++tenths)
        {
            const auto t = take.startSeconds + tenths * 0.1;

            if (tenths <= 50)
            {
                startInput.push_back (levelAround (input, take, t));
                startOutput.push_back (levelAround (output, take, t));
            }

            if (tenths >= 50)
            {
                settledInput.push_back (levelAround (input, take, t));
                settledOutput.push_back (levelAround (output, take, t));
            }
        }

        const auto inputMedianDb = median (settledInput);
        const auto outputMedianDb = median (settledOutput);
        settledLevels.push_back (outputMedianDb);

        for (auto from = take.startSeconds; from + 3.0 <= take.endSeconds; from += 1.0)
            threeSecondLevels.push_back (levelDb (output, sample (from), sample (from + 3.0) - sample (from)));

        for (size_t i = 0; i < startInput.size(); ++i)
        {
            if (startInput[i] < inputMedianDb - 10.0)
                continue;

            const auto errorDb = startOutput[i] - outputMedianDb;
            sumOfSizes += std::abs (errorDb);
            ++count;
            result.worstOvershootDb = std::max (result.worstOvershootDb, errorDb);
            result.worstUndershootDb = std::min (result.worstUndershootDb, errorDb);
        }
    }

    result.meanErrorDb = count > 0 ? sumOfSizes / count : 0.0;
    result.settledRangeDb = percentile (settledLevels, 1.0) - percentile (settledLevels, 0.0);
    result.spreadDb = percentile (threeSecondLevels, 0.9) - percentile (threeSecondLevels, 0.1);
    return result;
}

} // namespace quenvar::test
