#pragma once

#include "input/Source.h"
#include "base/Observer.h"
#include "dsp/SignalFigures.h"
#include "dsp/TruePeakLimiter.h"
#include "render/PluginStage.h"

#include <vector>

namespace quenvar::render
{
// The true-peak limiter as a stage, the last thing a render does to the audio. Its lag is the
// limiter's; the pipeline lines the output up with the input again. What it did goes into
// `outcome` once the stage is done with, so that a pass that made it for itself reports it.
// With a trace, the gain each frame of the input went out with goes there, lined up with the input.
class LimiterStage : public BlockProcessor
{
public:
    LimiterStage (const StreamInfo& stream,
                  double ceilingDbtp,
                  std::optional<LimiterFigures>& outcome,
                  LimiterObserver* trace = nullptr);
    ~LimiterStage() override;

    void process (juce::AudioBuffer<float>& block) override;
    int latencySamples() const override;

private:
    double ceilingDbtp;
    std::optional<LimiterFigures>& outcome;
    TruePeakLimiter limiter;
    LimiterObserver* trace;
    std::vector<float> gains; // of a block's frames, for the trace
    int delayStillToCome;     // the output's first samples, of the delay line's silence
};

} // namespace quenvar::render
