#pragma once

#include "base/StreamInfo.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace quenvar::render
{
// What the tool reads of a file itself, beside what the libraries tell of it.
struct FileFacts
{
    // The length the container's header declares, where the libraries give none.
    juce::int64 declaredSamples = StreamInfo::unknownLength;

    // The input's metadata made from the libraries' tags; none keeps the tags as they are.
    std::function<AudioMetadata (AudioMetadata libraryTags, double sampleRateHz)> metadata;
};

// An input in any container and coding that FFmpeg's libraries read (M4A, MP4 and MOV, Matroska
// and WebM, ASF, raw AAC, and most others), told by its content: its first audio stream, decoded
// to float, without the encoder's delay and padding where the container records them, so that
// the audio lines up with what was encoded sample for sample. The length is known where the
// container gives it to the sample; audio that ends short of it makes a truncation.
//
// Nothing when the content is not one the libraries recognise; throws Failure, naming the input,
// for one they recognise but whose audio cannot be used (none, more than two channels, a coding
// they cannot decode, an MP4 cut off before its index).
std::unique_ptr<BlockSource>
openCodecSource (std::unique_ptr<juce::InputStream> input, const juce::String& name, FileFacts facts = {});

// The same for standard input, read as it comes and never rewound. An MP4 whose index follows
// its audio cannot be read so and is refused at once.
std::unique_ptr<BlockSource> openCodecStandardInput();

} // namespace quenvar::render
