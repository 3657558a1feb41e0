#pragma once

namespace quenvar::render
{
// Interleaved integer samples as a WAV file stores them (little-endian; 8-bit ones unsigned,
// 1 to 4 bytes each) to one float array per channel, exactly as JUCE's WAV reader and
// juce::AudioFormatReader::read into floats turn them: each sample left-justified to 32 bits,
// times 1 / 0x7fffffff in single precision. Eight or four frames at a time where it can.
void wavPcmToFloats (const unsigned char* frames,
                     int bytesPerSample,
                     int numChannels,
                     float* const* channels,
                     int numFrames) noexcept;

} // namespace quenvar::render
