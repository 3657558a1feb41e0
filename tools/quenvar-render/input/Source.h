#pragma once

#include "base/StreamInfo.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace quenvar::render
{
// Opens an audio file for reading in whichever format it is, told by its content, through
// FFmpeg's libraries behind the source guard; throws Failure with a message that names the file
// when it cannot. The one place where the tool opens its inputs.
std::unique_ptr<BlockSource> openSource (const juce::File& input);

// The same for audio in a stream, the file naming it in messages (and for its metadata): the
// fuzzers read from memory through it.
std::unique_ptr<BlockSource> openSource (std::unique_ptr<juce::InputStream> input, const juce::File& file);

// Audio on standard input (a pipe, usually), read as it comes; throws Failure when it holds
// nothing that can be read without seeking.
std::unique_ptr<BlockSource> openStandardInputSource();

// The formats openSource reads, for messages: "WAV, AIFF, FLAC, ...".
juce::String readableFormatList();

// Whether a file's extension (in any case) is one of those formats': what a folder given as an
// input stands for. openSource itself goes by content.
bool hasReadableExtension (const juce::File& file);

} // namespace quenvar::render
