#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace quenvar::render
{
// A WAV writer for a stream that may not seek back (standard output into a pipe), as libsndfile
// and JUCE both need to fill in the sizes at the end. The header carries the sizes when the length
// is known up front, and otherwise the largest values its fields hold, which ffmpeg, sox and
// libsndfile read as "until the end of the stream". Where the stream can seek after all, the real
// sizes are written at the end. Odd-length data gets RIFF's pad byte only where the header gives
// its size: after "unknown" sizes a reader would take that byte for audio.
//
// bitsPerSample is 16, 24 or 32 (integer), or 32 with floatSamples. knownLengthInSamples is -1
// when unknown. Takes ownership of the stream only when it returns a writer.
std::unique_ptr<juce::AudioFormatWriter> createStreamingWavWriter (juce::OutputStream* stream,
                                                                   double sampleRate,
                                                                   int numChannels,
                                                                   int bitsPerSample,
                                                                   bool floatSamples,
                                                                   juce::int64 knownLengthInSamples);

} // namespace quenvar::render
