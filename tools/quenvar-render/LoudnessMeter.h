#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quenvar::render
{
// Whole-signal loudness figures after ITU-R BS.1770-4 and EBU R128 / Tech 3342.
struct LoudnessFigures
{
    double durationSeconds = 0.0;
    std::optional<double> integratedLufs; // none when everything lies below the absolute gate (-70 LUFS)
    double loudnessRangeLu = 0.0;
    double truePeakDbtp = 0.0;   // minus infinity for digital silence, not a number when not measured
    double samplePeakDbfs = 0.0; // minus infinity for digital silence
};

// Measures a signal fed to it block by block: gated integrated loudness, loudness range, true
// peak (4 times oversampled below 96 kHz, twice below 192 kHz) and sample peak. A mono signal
// counts as one channel, so it reads 3 LU below the same signal on both channels of a stereo file.
//
// libebur128 measures the loudness. Its own loudness range looks at the short-term loudness
// once a second, which misreads a level that moves within seconds by whole LU; here the range is
// taken from its short-term loudness every 100 ms. Its true peak reads about half a dB low on
// broadband audio, so the true peak comes from JUCE's linear-phase oversampler instead. The
// oversampling costs most of the meter's time; a meter made without true peak skips it.
class LoudnessMeter
{
public:
    LoudnessMeter (double sampleRateHz, int numChannels, bool measureTruePeak = true);
    ~LoudnessMeter();

    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    void add (const juce::AudioBuffer<float>& block, int numSamples);

    // The parts of add, which share no state: the loudness and each channel's true peak may run
    // on threads of their own.
    void addToLoudness (const juce::AudioBuffer<float>& block, int numSamples);
    void addToTruePeak (const juce::AudioBuffer<float>& block, int start, int numSamples);
    void addToTruePeak (const juce::AudioBuffer<float>& block, int channel, int start, int numSamples);

    // Takes in the oversampler's delayed tail first, so the meter is done with once asked.
    LoudnessFigures figures();

private:
    void feedLoudness (const juce::AudioBuffer<float>& block, int start, int numSamples);
    void noteShortTermStep();
    double loudnessRangeLu() const;

    struct State;
    std::unique_ptr<State> state;
    double sampleRateHz;
    int numChannels;
    int samplesPerShortTermStep;
    juce::int64 samplesMeasured = 0;
    std::vector<float> interleaved;
    std::array<double, 30> recentStepEnergies {}; // the last 3 s, in 100 ms steps
    size_t stepsMeasured = 0;
    std::vector<double> shortTermLufs; // every 100 ms once the first 3 s are in
    // One oversampler and peak per channel; none when the true peak is not measured.
    struct ChannelTruePeak;
    std::vector<ChannelTruePeak> truePeaks;
};

// Hands blocks to a thread that measures them. Blocks are copied into a ring of about a second of
// audio; add waits only when the thread is that far behind, so memory stays flat. The thread is
// woken once a quarter of the ring is queued rather than for every block: a wake-up costs about
// as much as measuring a block.
class MeasuringThread
{
public:
    using Measure = std::function<void (const juce::AudioBuffer<float>& block, int numSamples)>;

    MeasuringThread (int numChannels, int maximumBlockSize, Measure measure);
    ~MeasuringThread();

    MeasuringThread (const MeasuringThread&) = delete;
    MeasuringThread& operator= (const MeasuringThread&) = delete;

    void add (const juce::AudioBuffer<float>& block, int numSamples);

    // Waits until every block added so far is measured; rethrows what the measuring threw.
    void waitUntilMeasured();

private:
    void measureQueuedBlocks();

    Measure measure;
    std::vector<juce::AudioBuffer<float>> ring;
    std::vector<int> lengths;
    size_t wakeAfterBlocks;
    std::mutex lock;
    std::condition_variable queued;       // the worker waits on it
    std::condition_variable measuredSome; // add and waitUntilMeasured wait on it
    size_t added = 0;                     // blocks handed over, guarded by lock
    size_t measured = 0;                  // blocks measured, guarded by lock
    bool workerWaiting = false;
    bool callerWaiting = false;
    bool draining = false; // measure what is queued without waiting for more
    bool stopping = false;
    std::exception_ptr failure;
    std::thread worker;
};

// A LoudnessMeter whose loudness and each channel's true peak are measured on threads of their
// own, so that a render does not wait for them.
class BackgroundLoudnessMeter
{
public:
    BackgroundLoudnessMeter (double sampleRateHz, int numChannels, int largestBlockSize, bool measureTruePeak = true);

    void add (const juce::AudioBuffer<float>& block, int numSamples);

    // Waits until every block added so far is measured.
    LoudnessFigures figures();

private:
    LoudnessMeter meter;
    MeasuringThread loudness;
    std::vector<std::unique_ptr<MeasuringThread>> truePeaks; // one per channel
};

} // namespace quenvar::render
