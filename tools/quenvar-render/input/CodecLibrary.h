#pragma once

#include <juce_core/juce_core.h>

namespace quenvar::render
{
// Sets FFmpeg's libraries up for damaged input, once, before their first use:
// - they print their warnings on standard error, which is the tool's: from then on they print
//   nothing, and what went wrong reaches the user in the tool's own line;
// - a demuxer allocates what a damaged size field claims (an ID3 tag of 1.2 GB from a 181-byte
//   file): no single allocation may pass mostBytesAllocatedAtOnce, and one that would fails the
//   read, which the tool reports as a damaged file.
void prepareCodecLibrary();

// Far above any packet, tag or picture of a real file, far below what a claimed size reaches.
inline constexpr size_t mostBytesAllocatedAtOnce = 64 * 1024 * 1024;

// The library's wording of one of its error codes, for a Failure's message.
juce::String codecErrorText (int error);

} // namespace quenvar::render
