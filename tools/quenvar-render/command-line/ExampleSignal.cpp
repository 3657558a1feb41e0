#include "command-line/ExampleSignal.h"

#include "base/PrintedNames.h"
#include "output/OutputTarget.h"
#include "output/WavWriter.h"

#include <cmath>

namespace quenvar::render
{
namespace
{
    constexpr double sampleRateHz = 48000.0;
    constexpr int numChannels = 2;
    constexpr int blockSize = 4096;

    struct Passage
    {
        double endSeconds;
        float burstLevelDb; // RMS of the syllables; the gaps between them are near silence
        bool talking;
    };

    const Passage passages[] = {
        { 8.0, -30.0f, true },   // a quiet talker: the rider turns it up
        { 11.0, -80.0f, false }, // a pause: the rider holds
        { 20.0, -7.0f, true },   // a loud talker: the rider turns it down
        { 30.0, -17.0f, true },  // a talker near the target: small moves
    };

    // Noise shaped like a voice: band-limited to roughly 150 Hz - 2.5 kHz and buzzing at a
    // slowly gliding pitch, cut into syllables of 80-250 ms with short gaps and phrase breaks.
    class SpeechLikeNoise
    {
    public:
        float next (double timeSeconds)
        {
            const auto& passage = passageAt (timeSeconds);

            if (samplesLeftInSegment <= 0)
                startSegment();

            --samplesLeftInSegment;
            const auto white = 2.0f * random.nextFloat() - 1.0f;
            lowPassed += (white - lowPassed) * lowPassCoefficient;
            highPassed = lowPassed - bassState;
            bassState += highPassed * highPassCoefficient;

            pitchPhase +=
                juce::MathConstants<double>::twoPi * (130.0 + 30.0 * std::sin (0.7 * timeSeconds)) / sampleRateHz;
            const auto buzz = 0.55f + 0.45f * static_cast<float> (std::sin (pitchPhase));

            const auto level = passage.talking && inSyllable ? passage.burstLevelDb : -80.0f;
            const auto sample =
                highPassed * buzz * envelope() * juce::Decibels::decibelsToGain (level) / shapedNoiseRms;

            // The noise peaks at about eight times its RMS; a soft ceiling keeps the loud talker
            // from clipping, as a broadcast limiter would.
            return ceiling * std::tanh (sample / ceiling);
        }

    private:
        static const Passage& passageAt (double timeSeconds)
        {
            for (const auto& passage : passages)
                if (timeSeconds < passage.endSeconds)
                    return passage;

            return passages[std::size (passages) - 1];
        }

        void startSegment()
        {
            inSyllable = ! inSyllable;
            const auto phraseBreak = ! inSyllable && random.nextInt (6) == 0;
            const auto seconds = inSyllable    ? 0.08 + 0.17 * random.nextDouble()
                                 : phraseBreak ? 0.3 + 0.2 * random.nextDouble()
                                               : 0.04 + 0.08 * random.nextDouble();
            segmentLength = juce::roundToInt (seconds * sampleRateHz);
            samplesLeftInSegment = segmentLength;
        }

        // A raised-cosine fade of 15 ms at both ends of a syllable keeps the bursts click-free.
        float envelope() const
        {
            const auto fadeLength = 0.015 * sampleRateHz;
            const auto position = static_cast<double> (segmentLength - samplesLeftInSegment);
            const auto edge = std::min (position, static_cast<double> (samplesLeftInSegment));
            const auto fade = std::min (1.0, edge / fadeLength);
            return static_cast<float> (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * fade));
        }

        // The RMS of the shaped noise before its level is applied, measured once for this shaping.
        static constexpr float shapedNoiseRms = 0.16f;
        static constexpr float ceiling = 0.95f;
        static constexpr float lowPassCoefficient = 0.28f;  // about 2.5 kHz at 48 kHz
        static constexpr float highPassCoefficient = 0.02f; // about 150 Hz at 48 kHz

        juce::Random random { 20260101 };
        float lowPassed = 0.0f;
        float highPassed = 0.0f;
        float bassState = 0.0f;
        double pitchPhase = 0.0;
        bool inSyllable = false;
        int segmentLength = 1;
        int samplesLeftInSegment = 0;
    };
} // namespace

juce::Result writeExampleSignal (const juce::File& file)
{
    // Made in memory (a few megabytes), so that the WAV header is complete before any of it is
    // written: the file goes where its name points as every file the tool writes does, a pipe
    // or standard output included.
    juce::MemoryOutputStream bytes;
    const auto writer = WavWriter::forFile (bytes, { sampleRateHz, numChannels, 24, false }, {});
    SpeechLikeNoise voice;
    const auto totalSamples = juce::roundToInt (passages[std::size (passages) - 1].endSeconds * sampleRateHz);
    juce::AudioBuffer<float> block (numChannels, blockSize);

    for (int start = 0; start < totalSamples; start += blockSize)
    {
        const auto length = std::min (blockSize, totalSamples - start);

        for (int i = 0; i < length; ++i)
        {
            const auto sample = voice.next ((start + i) / sampleRateHz);

            for (int channel = 0; channel < numChannels; ++channel)
                block.setSample (channel, i, sample);
        }

        if (! writer->writeFloats (block.getArrayOfReadPointers(), length))
            return juce::Result::fail ("cannot write " + printedName (file));
    }

    if (! writer->finish())
        return juce::Result::fail ("cannot write " + printedName (file));

    return writeOutputFile (file, bytes.getData(), bytes.getDataSize());
}

} // namespace quenvar::render
