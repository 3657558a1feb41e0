#pragma once

#include <cmath>
#include <limits>

namespace quenvar
{
// The floor keeps silence at -120 dB instead of minus infinity.
inline constexpr double levelFloor = 1.0e-12;

// A mean square in full-scale units as a level in dB.
inline double levelDb (double meanSquare) noexcept
{
    return 10.0 * std::log10 (meanSquare + levelFloor);
}

// The raw parameter values the rider acts on, in the parameters' own units.
struct RiderSettings
{
    float minDb = -24.0f;
    float maxDb = -14.0f;
    float speedSeconds = 3.0f;
    float rangeDb = 12.0f;
    float holdDb = -50.0f;
    float windowMilliseconds = 400.0f;
};

// What one processed block reports back for the meters and the saved gain.
struct RiderResult
{
    double gainDb = 0.0;
    double inputLevelDb = -100.0;
    bool holding = false;
};

// Retention per 32-sample step of the gain smoother at its three speeds.
struct SmoothingFactors
{
    double outside = 0.0;
    double inside = 0.0;
    double farAbove = 0.0;
};

// The detector and rider state that lives from block to block.
struct RiderState
{
    double sampleRateHz = 48000.0;
    double slowMeanSquare = 0.0;
    double lastWindowSeconds = -1.0; // -1 means no slow coefficient computed yet
    double slowCoeff = 0.0;
    double fastMeanSquare = 0.0;
    double fastCoeff = 0.0;
    double warmUpSum = 0.0;
    double warmUpSamples = 0.0;
    bool detectorPrimed = false;
    bool resetWasOn = false;
};

// The level detector with its warm-up and hold gate, and the gain rider that steers the output
// level into the target window. Plain arithmetic: no allocation, no locks, no framework types.
class RiderEngine
{
public:
    static constexpr int subBlockLength = 32;

    // Restarts the warm-up and the followers for a new sample rate; the reset switch's memory
    // and the slow coefficient are kept.
    void prepare (double sampleRateHz) noexcept;

    // Returns true when the reset switch has gone from off to on since the last call.
    bool takeResetEdge (bool resetIsOn) noexcept;

    // Measures and rides the first numChannels channels in place, starting from startGainDb.
    RiderResult process (float* const* channels,
                         int numChannels,
                         int numSamples,
                         const RiderSettings& settings,
                         double startGainDb) noexcept;

    // What process would report and leave in the state, the samples left as they are: for a
    // twin of the detector that watches the plug-in's input beside it.
    RiderResult measure (const float* const* channels,
                         int numChannels,
                         int numSamples,
                         const RiderSettings& settings,
                         double startGainDb) noexcept;

    const RiderState& getState() const noexcept
    {
        return state;
    }

    static SmoothingFactors smoothingFactors (double sampleRateHz, double speedSeconds) noexcept;

private:
    // The gain ramp of one sub-block, from startLin (exclusive) to endLin.
    struct Ramp
    {
        int start;
        int length;
        float startLin;
        float step;
        float endLin;
    };

    // A sub-block as the detector left it, waiting for the rider's decision.
    struct Outcome
    {
        int start;
        int length;
        bool rides;
        bool hasLevel;
        double slowMeanSquare;
    };

    // Values derived from a parameter and the sample rate, with the inputs they came from.
    struct Derived
    {
        double speedSeconds = std::numeric_limits<double>::quiet_NaN();
        double sampleRateHz = std::numeric_limits<double>::quiet_NaN();
        SmoothingFactors smoothing;
        double holdDb = std::numeric_limits<double>::quiet_NaN();
        double thresholdMeanSquare = 0.0;
    };

    class HoldGate;
    struct BlockSetup;
    struct RideTargets;

    BlockSetup prepareBlock (const RiderSettings& settings, int numChannels) noexcept;
    const SmoothingFactors& smoothingFor (double speedSeconds) noexcept;
    HoldGate gateFor (double holdDb) noexcept;
    template <bool scalesSamples>
    RiderResult forChannelCount (float* const* channels,
                                 int numChannels,
                                 int numSamples,
                                 const RiderSettings& settings,
                                 double startGainDb) noexcept;
    template <bool scalesSamples, typename Channels>
    RiderResult processChannels (const Channels& channels,
                                 int numSamples,
                                 const RiderSettings& settings,
                                 double startGainDb) noexcept;
    Outcome updateDetector (bool gateOpen,
                            double subBlockSum,
                            int start,
                            int length,
                            double followedSlowMeanSquare,
                            double warmUpLength) noexcept;
    static void rideGain (const Outcome& outcome, const RideTargets& targets, RiderResult& result) noexcept;
    static Ramp makeRamp (const Outcome& outcome, const Ramp& previous, double gainDb) noexcept;

    RiderState state;
    Derived derived;
};

} // namespace quenvar
