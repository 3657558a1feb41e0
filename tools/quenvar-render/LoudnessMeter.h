#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>
#include <vector>

namespace quenvar::render
{
// Whole-signal loudness figures after ITU-R BS.1770-4 and EBU R128 / Tech 3342.
struct LoudnessFigures
{
    double durationSeconds = 0.0;
    std::optional<double> integratedLufs; // none when everything lies below the absolute gate (-70 LUFS)
    double loudnessRangeLu = 0.0;
    double truePeakDbtp = 0.0;   // minus infinity for digital silence
    double samplePeakDbfs = 0.0; // minus infinity for digital silence
};

// Measures a signal fed to it block by block: gated integrated loudness, loudness range, true
// peak (4 times oversampled below 96 kHz) and sample peak. A mono signal counts as one channel,
// so it reads 3 LU below the same signal on both channels of a stereo file.
class LoudnessMeter
{
public:
    LoudnessMeter (double sampleRateHz, int numChannels);
    ~LoudnessMeter();

    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    void add (const juce::AudioBuffer<float>& block, int numSamples);

    LoudnessFigures figures() const;
    double truePeakDbtp() const;

private:
    struct State;
    std::unique_ptr<State> state;
    double sampleRateHz;
    int numChannels;
    juce::int64 samplesMeasured = 0;
    std::vector<float> interleaved;
};

} // namespace quenvar::render
