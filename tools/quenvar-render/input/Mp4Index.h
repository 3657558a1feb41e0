#pragma once

#include <cstddef>

namespace quenvar::render
{
// How many bytes of an input's start mp4IndexFollowsAudio looks at: the boxes that come before
// the audio (file type, free space) fit in far fewer.
inline constexpr size_t mp4StartBytesToCheck = 4096;

// Whether the bytes start an MP4 (an ISO media file: M4A, MOV, 3GP) whose audio (mdat) comes
// before its index (moov), as most recorders and ffmpeg by default write it: read front to back
// without seeking, none of its audio can be placed until the very end.
bool mp4IndexFollowsAudio (const void* start, size_t numBytes);

} // namespace quenvar::render
