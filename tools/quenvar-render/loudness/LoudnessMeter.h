#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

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
    std::optional<double> integratedLufs; // none below the absolute gate (-70 LUFS) or under 400 ms
    double loudnessRangeLu = 0.0;
    double truePeakDbtp = 0.0;   // minus infinity for digital silence, not a number when not measured
    double samplePeakDbfs = 0.0; // minus infinity for digital silence
};

// Measures a signal fed to it block by block: gated integrated loudness, loudness range, true
// peak (4 times oversampled below 96 kHz, twice below 192 kHz) and sample peak. Every channel
// weighs the same, as BS.1770 weighs the front channels of the mono and stereo files the plug-in
// takes; a mono signal therefore reads 3 LU below the same signal on both channels of a stereo file.
//
// libebur128 K-weights the channels; the meter reads each channel's mean square every 100 ms and
// adds the channels up. The gating blocks (400 ms) and the short-term loudness (3 s) are made
// from these 100 ms steps, as BS.1770 and Tech 3342 lay them out. The K-weighting is the slow
// part, and a filter cannot be split across channels or time as it stands: each channel therefore
// has one or more libebur128 filters, which take turns in 3 s segments, so that they can run side
// by side. A filter starts each of its segments 200 ms early and ignores that lead-in, by the end
// of which what it remembered of its previous segment has decayed far below the rounding of
// floats. libebur128's true peak reads about half a dB low on broadband audio, so the true peak
// comes from JUCE's linear-phase oversampler instead. The oversampling costs the most; a meter
// made without true peak skips it.
class LoudnessMeter
{
public:
    LoudnessMeter (double sampleRateHz, int numChannels, bool measureTruePeak = true, int filtersPerChannel = 1);
    ~LoudnessMeter();

    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    void add (const juce::AudioBuffer<float>& block, int numSamples);

    // The parts of add, which share no state: each channel's filters and each channel's true peak
    // may run on a thread of their own. split hands out the parts of a block that starts at
    // position (counted in samples from the start of the signal): to each of a channel's filters
    // the stretches it measures, feedFilter (channel, filter, position, samples, length), and,
    // when the true peak is measured, the whole channel, feedTruePeak (channel, position, samples,
    // length). Each then goes to addToLoudness or addToTruePeak, in order.
    template <typename FeedFilter, typename FeedTruePeak>
    void split (const juce::AudioBuffer<float>& block,
                int numSamples,
                juce::int64 position,
                FeedFilter&& feedFilter,
                FeedTruePeak&& feedTruePeak) const
    {
        for (int channel = 0; channel < static_cast<int> (filters.size()); ++channel)
        {
            const auto* samples = block.getReadPointer (channel);

            for (int filter = 0; filter < numFilters; ++filter)
                for (auto from = position;;)
                {
                    const auto stretch = nextStretch (filter, from, position + numSamples);

                    if (stretch.isEmpty())
                        break;

                    feedFilter (channel,
                                filter,
                                stretch.getStart(),
                                samples + (stretch.getStart() - position),
                                static_cast<int> (stretch.getLength()));
                    from = stretch.getEnd();
                }

            if (! truePeaks.empty())
                feedTruePeak (channel, position, samples, numSamples);
        }
    }

    void addToLoudness (int channel, int filter, juce::int64 position, const float* samples, int numSamples);
    void addToTruePeak (int channel, const float* samples, int numSamples);

    // Takes in the oversampler's delayed tail first, so the meter is done with once asked.
    LoudnessFigures figures();

private:
    juce::Range<juce::int64> nextStretch (int filter, juce::int64 from, juce::int64 to) const;
    int filterOfStep (juce::int64 step) const;
    juce::int64 samplesMeasured() const;
    std::vector<double> stepEnergies() const;

    double sampleRateHz;
    int samplesPerStep;
    int numFilters;
    juce::int64 samplesAdded = 0; // by add
    struct Filter;
    std::vector<std::vector<Filter>> filters; // each channel's
    // One oversampler and peak per channel; none when the true peak is not measured.
    struct ChannelTruePeak;
    std::vector<ChannelTruePeak> truePeaks;
};

// Hands stretches of one channel to a thread that measures them. The samples are copied into a
// ring of slots holding about a second of audio at 48 kHz in all; add waits only when the thread
// is that far behind, so memory stays flat. The thread gets a slot at a time, once it is full or
// the next stretch does not follow on: a hand-over costs little next to measuring a slot, however
// short the blocks are.
class MeasuringThread
{
public:
    // position: the first sample's, counted from the start of the signal.
    using Measure = std::function<void (juce::int64 position, const float* samples, int numSamples)>;

    explicit MeasuringThread (Measure measure);
    ~MeasuringThread();

    MeasuringThread (const MeasuringThread&) = delete;
    MeasuringThread& operator= (const MeasuringThread&) = delete;

    void add (juce::int64 position, const float* samples, int numSamples);

    // Waits until every sample added so far is measured; rethrows what the measuring threw.
    void waitUntilMeasured();

private:
    void handOver(); // the slot being filled, to the worker
    void measureHandedOver();

    Measure measure;
    std::vector<std::vector<float>> ring;
    std::vector<juce::int64> positions;
    std::vector<int> lengths;
    juce::int64 fillingFrom = 0; // the position of the slot being filled, the one after the handed-over ones
    int filling = 0;             // and the samples in it
    std::mutex lock;
    std::condition_variable handedOver;   // the worker waits on it
    std::condition_variable measuredSome; // add and waitUntilMeasured wait on it
    size_t added = 0;                     // slots handed over, guarded by lock
    size_t measured = 0;                  // slots measured, guarded by lock
    bool workerWaiting = false;
    bool callerWaiting = false;
    bool stopping = false;
    std::exception_ptr failure;
    std::thread worker;
};

// A LoudnessMeter whose channels' filters and true peaks are measured on threads of their own,
// so that a render does not wait for them.
class BackgroundLoudnessMeter
{
public:
    // Two filters per channel keep each below the pace of the rest of a render.
    static constexpr int filtersPerChannel = 2;

    BackgroundLoudnessMeter (double sampleRateHz, int numChannels, bool measureTruePeak = true);

    void add (const juce::AudioBuffer<float>& block, int numSamples);

    // Waits until every block added so far is measured.
    LoudnessFigures figures();

private:
    LoudnessMeter meter;
    std::vector<std::unique_ptr<MeasuringThread>> filterThreads; // each channel's filters in turn
    std::vector<std::unique_ptr<MeasuringThread>> truePeakThreads;
    juce::int64 samplesAdded = 0;
};

} // namespace quenvar::render
