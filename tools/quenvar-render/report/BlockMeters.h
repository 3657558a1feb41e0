#pragma once

namespace quenvar::render
{
// What the meters read of one block of the render.
struct BlockMeters
{
    double timeSeconds;   // where the block starts
    double inputLevelDb;  // the detected input level, frozen while holding, -100 before the warm-up
    double outputLevelDb; // the input level plus the gain, as the plug-in's own meter shows it
    double gainDb;        // the gain the plug-in reached at the block's end, measured from the audio
    bool holding;
    // The ride's output measured from its audio by a twin of the input's detector (the same
    // window, the same hold), so that it lags as the input level does; -100 where not measured.
    double outputAudioLevelDb = -100.0;

    // What came after the ride, in the file written.
    double normalisationGainDb = 0.0; // the loudness target's static gain
    double limiterReductionDb = 0.0;  // the most the limiter took off in the block, zero or positive
    double writtenLevelDb = -100.0;   // the output level moved by the normalisation and the limiter

    // The level of the file written as its audio has it: what came after the ride on the level
    // measured from the ride's audio.
    double writtenAudioLevelDb() const
    {
        return outputAudioLevelDb + writtenLevelDb - outputLevelDb;
    }
};
} // namespace quenvar::render
