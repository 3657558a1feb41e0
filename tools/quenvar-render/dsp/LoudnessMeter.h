#pragma once

#include "dsp/KWeighting.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

namespace quenvar::render
{
// Whole-signal loudness figures after ITU-R BS.1770-4 and EBU R128 / Tech 3342.
struct LoudnessFigures
{
    double durationSeconds = 0.0;
    std::optional<double> integratedLufs; // none below the absolute gate (-70 LUFS) or under 400 ms
    double loudnessRangeLu = 0.0;
    double truePeakDbtp = 0.0;   // minus infinity for digital silence, not a number when not measured
    double samplePeakDbfs = 0.0; // minus infinity for digital silence
};

// What a LoudnessMeter measures of one signal: its channels, and whether its true peak.
struct MeteredSignal
{
    int numChannels = 2;
    bool measureTruePeak = true;
};

// Measures one or more signals of the same length, fed to it block by block (a render's input and
// output): gated integrated loudness, loudness range, true peak (4 times oversampled up to
// 96 kHz, twice up to 192 kHz) and sample peak. Every channel weighs the same, as BS.1770 weighs
// the front channels of the mono and stereo files the plug-in takes; a mono signal therefore
// reads 3 LU below the same signal on both channels of a stereo file.
//
// One K-weighting runs every channel of every signal side by side, in the lanes of a vector
// register; the meter sums each signal's squares over 100 ms steps and makes the gating blocks
// (400 ms) and the short-term loudness (3 s) from them, as BS.1770 and Tech 3342 lay them out.
// The true peak, the costliest figure, skips the stretches that cannot beat the peak so far.
class LoudnessMeter
{
public:
    LoudnessMeter (double sampleRateHz, int numChannels, bool measureTruePeak = true);
    LoudnessMeter (double sampleRateHz, const std::vector<MeteredSignal>& signals);
    ~LoudnessMeter();

    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    // For a meter of one signal.
    void add (const juce::AudioBuffer<float>& block, int numSamples);

    // A block of each signal, in the order of the constructor's, each numSamples long.
    void add (std::initializer_list<const juce::AudioBuffer<float>*> blocks, int numSamples);

    // Takes in what the true-peak interpolators still hold first, so the meter is done with once
    // asked.
    LoudnessFigures figures (size_t signal = 0);

private:
    void addToLoudness (const float* const* channels, int numSamples);
    void endStep();
    void addToTruePeak (size_t channel, const float* samples, int numSamples);
    void flushTruePeaks();

    struct Signal
    {
        int firstChannel;
        int numChannels;
        std::vector<double> stepEnergies; // the K-weighted mean square of each 100 ms step, channels added up
    };

    double sampleRateHz;
    int samplesPerStep;
    std::vector<Signal> signals;
    KWeighting<float> kWeighting;
    std::vector<const float*> channelPointers; // every signal's channels in turn, for the block being added
    std::vector<const float*> stepPointers;    // and from where the step being filled continues
    std::vector<double> stepSums;              // each channel's squares in the step so far
    int samplesInStep = 0;
    juce::int64 samplesAdded = 0;
    std::vector<float> samplePeaks;
    // One interpolator and peak per channel, or none where the true peak is not measured.
    struct ChannelTruePeak;
    std::vector<std::unique_ptr<ChannelTruePeak>> truePeaks;
    bool flushed = false;
};

} // namespace quenvar::render
