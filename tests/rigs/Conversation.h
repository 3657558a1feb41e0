#pragma once

// Two people talking in turn, made to behave as recorded voices do for a leveler: syllables at
// 3-6 per second grouped into words and phrases, pauses with breaths, a peak-to-RMS ratio of
// 12-18 dB, a room's noise at about -60 dBFS, and one talker 18 dB quieter than the other
// (a guest far from the microphone). The same audio every time.
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quenvar::test
{
struct Turn
{
    int talker; // 0 the near, loud one; 1 the far, quiet one
    double startSeconds;
    double endSeconds;
};

struct Conversation
{
    static constexpr double sampleRateHz = 48000.0;
    static constexpr double speechLevelsDb[2] = { -20.0, -38.0 }; // RMS over each talker's syllables
    static constexpr double roomNoiseDb = -60.0;

    juce::AudioBuffer<float> audio; // stereo, both channels the same
    std::vector<Turn> turns;
};

namespace conversation_detail
{
    // One voice: a glottal buzz at a gliding pitch through two formant resonators that move
    // from syllable to syllable, under a syllable envelope with stressed and unstressed syllables.
    class Voice
    {
    public:
        Voice (double pitchHz, int seed) : basePitchHz (pitchHz), random (seed)
        {
        }

        // Fills the turn's samples at unit scale; marks the samples inside syllables in speaking.
        void speak (float* samples, std::vector<bool>& speaking, int numSamples, float* breathNoise)
        {
            int position = 0;

            while (position < numSamples)
            {
                const auto wordsInPhrase = 3 + random.nextInt (8);

                for (int word = 0; word < wordsInPhrase && position < numSamples; ++word)
                {
                    const auto syllables = 1 + random.nextInt (3);

                    for (int s = 0; s < syllables && position < numSamples; ++s)
                        position = syllable (samples, speaking, position, numSamples);

                    position += seconds (0.04 + 0.1 * random.nextDouble());
                }

                // A pause between phrases, with a breath in most of them.
                const auto pause = seconds (0.35 + 0.8 * random.nextDouble());

                if (random.nextInt (3) != 0)
                    breathe (breathNoise, position + pause / 4, std::min (numSamples, position + pause * 3 / 4));

                position += pause;
            }
        }

    private:
        static int seconds (double value)
        {
            return juce::roundToInt (value * Conversation::sampleRateHz);
        }

        int syllable (float* samples, std::vector<bool>& speaking, int from, int numSamples)
        {
            const auto length = seconds (0.12 + 0.16 * random.nextDouble());
            const auto stressGain = juce::Decibels::decibelsToGain (static_cast<float> (-5.0 * random.nextDouble()));
            const auto pitchHz = basePitchHz * (0.85 + 0.3 * random.nextDouble());
            firstFormant.setCoefficients (juce::IIRCoefficients::makeBandPass (Conversation::sampleRateHz,
                                                                               400.0 + 500.0 * random.nextDouble(),
                                                                               2.0));
            secondFormant.setCoefficients (juce::IIRCoefficients::makeBandPass (Conversation::sampleRateHz,
                                                                                1100.0 + 1200.0 * random.nextDouble(),
                                                                                3.0));
            const auto end = std::min (numSamples, from + length);

            for (int i = from; i < end; ++i)
            {
                const auto progress = static_cast<double> (i - from) / length;
                // A quick rise, a held vowel and a fall, as a spoken syllable has.
                const auto envelope = progress < 0.15 ? std::sin (juce::MathConstants<double>::halfPi * progress / 0.15)
                                      : progress < 0.5
                                          ? 1.0
                                          : std::cos (juce::MathConstants<double>::halfPi * (progress - 0.5) / 0.5);
                phase += pitchHz * (1.0 - 0.1 * progress) / Conversation::sampleRateHz;
                phase -= std::floor (phase);
                // A softened sawtooth buzz: rich in harmonics, with a voice's modest crest.
                buzz += (static_cast<float> (2.0 * phase - 1.0) - buzz) * 0.3f;
                const auto excitation = buzz + 0.05f * (2.0f * random.nextFloat() - 1.0f);
                const auto voiced = firstFormant.processSingleSampleRaw (excitation) +
                                    0.5f * secondFormant.processSingleSampleRaw (excitation);
                samples[i] = stressGain * static_cast<float> (envelope) * voiced;
                speaking[static_cast<size_t> (i)] = true;
            }

            return end;
        }

        // A breath: broadband noise with a slow swell, at unit scale.
        void breathe (float* noise, int from, int to)
        {
            for (int i = from; i < to; ++i)
            {
                const auto swell = std::sin (juce::MathConstants<double>::pi * (i - from) / std::max (1, to - from));
                noise[i] += static_cast<float> (swell) * (2.0f * random.nextFloat() - 1.0f);
            }
        }

        double basePitchHz;
        juce::Random random;
        juce::IIRFilter firstFormant, secondFormant;
        double phase = 0.0;
        float buzz = 0.0f;
    };

    inline double rmsOfMarked (const float* samples, const std::vector<bool>& marked, int numSamples)
    {
        double sum = 0.0;
        int count = 0;

        for (int i = 0; i < numSamples; ++i)
            if (marked[static_cast<size_t> (i)])
            {
                sum += static_cast<double> (samples[i]) * samples[i];
                ++count;
            }

        return count > 0 ? std::sqrt (sum / count) : 0.0;
    }
} // namespace conversation_detail

// Turns of 10-60 s, about three minutes in all.
inline Conversation makeConversation()
{
    using namespace conversation_detail;
    Conversation result;
    const std::pair<int, double> schedule[] = { { 0, 25.0 }, { 1, 40.0 }, { 0, 12.0 },
                                                { 1, 18.0 }, { 0, 55.0 }, { 1, 30.0 } };
    auto totalSeconds = 0.0;

    for (const auto& [talker, lengthSeconds] : schedule)
    {
        result.turns.push_back ({ talker, totalSeconds, totalSeconds + lengthSeconds });
        totalSeconds += lengthSeconds;
    }

    const auto numSamples = juce::roundToInt (totalSeconds * Conversation::sampleRateHz);
    result.audio.setSize (2, numSamples);
    auto* mix = result.audio.getWritePointer (0);
    Voice voices[] = { Voice (130.0, 11), Voice (190.0, 23) };

    for (const auto& turn : result.turns)
    {
        const auto from = juce::roundToInt (turn.startSeconds * Conversation::sampleRateHz);
        const auto length = juce::roundToInt (turn.endSeconds * Conversation::sampleRateHz) - from;
        std::vector<float> voice (static_cast<size_t> (length), 0.0f), breaths (static_cast<size_t> (length), 0.0f);
        std::vector<bool> speaking (static_cast<size_t> (length), false);
        voices[turn.talker].speak (voice.data(), speaking, length, breaths.data());

        // The level is set on the syllables alone, so that it is what each talker's voice reads;
        // a breath is about 30 dB under it (the noise's RMS at unit scale is about 0.4).
        const auto speechLevel = juce::Decibels::decibelsToGain (Conversation::speechLevelsDb[turn.talker]);
        const auto gain = speechLevel / rmsOfMarked (voice.data(), speaking, length);
        const auto breathGain = speechLevel * juce::Decibels::decibelsToGain (-30.0) / 0.4;

        for (int i = 0; i < length; ++i)
            mix[from + i] = static_cast<float> (gain * voice[static_cast<size_t> (i)] +
                                                breathGain * breaths[static_cast<size_t> (i)]);
    }

    // The room: noise that falls off toward the highs, as an air conditioner's does.
    juce::Random random (5);
    const auto noiseGain = juce::Decibels::decibelsToGain (Conversation::roomNoiseDb) / 0.2;
    auto lowPassed = 0.0;

    for (int i = 0; i < numSamples; ++i)
    {
        lowPassed += (2.0 * random.nextDouble() - 1.0 - lowPassed) * 0.2;
        mix[i] += static_cast<float> (noiseGain * lowPassed);
    }

    result.audio.copyFrom (1, 0, result.audio, 0, 0, numSamples);
    return result;
}

// The RMS level in dB of a stretch of a signal, all channels together.
inline double levelDb (const juce::AudioBuffer<float>& audio, int from, int length)
{
    double sum = 0.0;

    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        for (int i = from; i < from + length; ++i)
            sum += static_cast<double> (audio.getSample (channel, i)) * audio.getSample (channel, i);

    return 10.0 * std::log10 (std::max (sum / (static_cast<double> (length) * audio.getNumChannels()), 1.0e-20));
}

// How even a conversation sounds: the 3 s RMS level, in windows a second apart that lie wholly
// within one turn.
struct Evenness
{
    double medianDb[2]; // each talker's median 3 s level
    double spreadDb;    // the 10th to the 90th percentile of all the windows' levels

    double gapDb() const
    {
        return medianDb[0] - medianDb[1];
    }
};

inline Evenness measureEvenness (const juce::AudioBuffer<float>& audio, const std::vector<Turn>& turns)
{
    const auto windowSamples = juce::roundToInt (3.0 * Conversation::sampleRateHz);
    const auto stepSamples = juce::roundToInt (Conversation::sampleRateHz);
    std::vector<double> levels[2], all;

    for (const auto& turn : turns)
    {
        const auto end =
            std::min (audio.getNumSamples(), juce::roundToInt (turn.endSeconds * Conversation::sampleRateHz));

        for (auto from = juce::roundToInt (turn.startSeconds * Conversation::sampleRateHz); from + windowSamples <= end;
             from += stepSamples)
        {
            levels[turn.talker].push_back (levelDb (audio, from, windowSamples));
            all.push_back (levels[turn.talker].back());
        }
    }

    const auto percentile = [] (std::vector<double> values, double fraction)
    {
        std::sort (values.begin(), values.end());
        return values[static_cast<size_t> (fraction * static_cast<double> (values.size() - 1))];
    };

    return { { percentile (levels[0], 0.5), percentile (levels[1], 0.5) },
             percentile (all, 0.9) - percentile (all, 0.1) };
}

} // namespace quenvar::test
