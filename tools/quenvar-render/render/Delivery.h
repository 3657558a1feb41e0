#pragma once

#include "base/BlockSink.h"
#include "base/Observer.h"
#include "dsp/Normalisation.h"
#include "dsp/SignalFigures.h"
#include "render/PluginStage.h"

#include <functional>
#include <memory>
#include <optional>

namespace quenvar::render
{
// Measures a file as it was written, decoded as a player reads it: what the format's rounding,
// clipping or codec made of the signal it was given.
SignalFigures measureWrittenFile (const juce::File& file, int blockSize, bool overlapStages);

// What comes after the ride to deliver a file at a loudness target.
struct DeliveryJob
{
    juce::File riddenFile; // the ride, as floats
    LoudnessFigures ridden;
    NormalisationSettings settings;

    // The limiter after the gain, at a ceiling in dBTP, for the ridden stream; empty for none.
    std::function<std::unique_ptr<BlockProcessor> (double ceilingDbtp, const StreamInfo& stream)> makeLimiter;

    // The output's sink for a pass at this gain, which the file's metadata may record.
    std::function<std::unique_ptr<BlockSink> (double gainDb)> makeSink;
    juce::File writtenFile; // the output once committed; empty for a stream, which cannot be read back
    bool lossy = false;     // decoded and measured again, encoded again where the codec passed the ceiling
    bool countClipping = false;
    int blockSize = 512;
    bool overlapStages = true; // as the render's context says

    // The observer that follows a pass's progress; empty for none.
    std::function<std::unique_ptr<BlockObserver> (const StreamInfo&)> makeProgress;
};

struct Delivered
{
    std::unique_ptr<BlockSink> sink;      // committed
    SignalFigures beforeEncoding;         // the final pass's signal, as it went into the sink
    std::optional<SignalFigures> written; // the file as read back; none on standard output
    juce::int64 clippedSamples = 0;
    NormalisationResult normalisation;
};

// The static gain, then the limiter where there is one, over the ridden file: the gain searched
// for in passes over it until the output lands on the target, then written once more only where
// the last pass was not the one. A file is written by the passes themselves; standard output and
// a lossy file (whose encoding costs more than a pass) are written once the gain is known. A
// lossy file is then decoded; where its true peak passes the limit, or the codec moved its
// loudness off the target, it is encoded again with the ceiling lowered by the overshoot and
// the target by the shift, at most a few times.
Delivered deliver (const DeliveryJob& job);

} // namespace quenvar::render
