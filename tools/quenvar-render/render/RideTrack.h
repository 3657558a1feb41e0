#pragma once

#include "base/Observer.h"
#include "base/Spool.h"

#include <optional>

namespace quenvar::render
{
// One frame of two rides of the plug-in over the same audio: one over it forwards, late at each
// change and settled at the end of a take, and one over it backwards, settled from a take's first
// syllable and late at its end; with the input's level in the frame.
struct RideFrame
{
    float forwardDb;
    float backwardDb;
    float inputLevelDb;
};

// The gain a ride gave the audio, frame by frame, measured from the audio: the output's energy
// over the input's (a frame without input keeps the gain of the frame before); and the input's
// level in each frame. The frames go into a hidden temporary file beside a given one, so that
// a track takes no memory however long the audio is.
class RideTrack : public BlockObserver
{
public:
    struct Frame
    {
        float gainDb;
        float inputLevelDb;
    };

    // Frames of frameSamples; the first has firstFrameSamples, so that a track of the audio
    // played backwards, which starts at the end, lines up with one of it played forwards.
    RideTrack (int frameSamples, int firstFrameSamples, const juce::File& spoolBeside);

    void observe (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output) override;

    // Closes the last frame, however short.
    void finish() override;

    // The frames, in the order the audio came.
    Spool<Frame>& frames()
    {
        return spool;
    }

    size_t numFrames() const
    {
        return framesClosed;
    }

private:
    void closeFrame();

    int frameSamples;
    int samplesInFrame = 0;
    int samplesLeftInFrame;
    int numChannels = 1;
    double inputSquares = 0.0;
    double outputSquares = 0.0;
    float lastGainDb = 0.0f;
    Spool<Frame> spool;
    size_t framesClosed = 0;
};

// The frames of a track of the audio played forwards and of one played backwards as two rides
// over it from its start, read from the first as often as asked: the backward track is read from
// its last frame.
class TwoRides
{
public:
    TwoRides (RideTrack& forward, RideTrack& backward, double framesPerSecond);

    size_t frames() const
    {
        return forwardTrack.numFrames();
    }

    double framesPerSecond() const
    {
        return perSecond;
    }

    // Goes back to the first frame.
    void rewind();

    // The next frame; a reader asks for no more than frames().
    RideFrame next();

private:
    RideTrack& forwardTrack;
    RideTrack& backwardTrack;
    double perSecond;
    std::optional<Spool<RideTrack::Frame>::Reader> forwardFrames;
    std::optional<Spool<RideTrack::Frame>::BackwardReader> backwardFrames;
};

} // namespace quenvar::render
