#pragma once

#include <cstdint>

namespace quenvar::render
{
// Interleaved 24-bit little-endian samples (a WAV's, an RF64's, a W64's) to one float array per
// channel, in one pass, eight samples at a time where the processor has AVX2: the floats that
// libavcodec's PCM decoder and libswresample make of them in two (each sample left-justified to
// 32 bits, times 2^-31, exact in single precision).
void packed24ToFloats (const std::uint8_t* frames, int numChannels, float* const* channels, int numFrames) noexcept;

} // namespace quenvar::render
