#pragma once

#include "base/BlockSink.h"
#include "base/StreamInfo.h"
#include "output/CodecSink.h"
#include "output/OutputEncoding.h"
#include "output/OutputTarget.h"

#include <functional>
#include <memory>
#include <vector>

namespace quenvar::render
{
// How the output is to be written, as the command line asks.
struct OutputSettings
{
    juce::File file;               // the output as named; not used for standard output
    bool toStandardOutput = false; // OUTPUT was "-"
    std::optional<int> bitsPerSample;
    bool floatOutput = false;
    bool dither = true;
    int bitrateKbps = 0;       // MP3, Opus and AAC; 0: the format's default
    juce::String codecName {}; // --codec, for a format of more than one; empty: its default
};

// One of the codings a format offers, which --codec chooses.
struct OutputCodec
{
    const char* name;             // for --codec: "alac"
    std::vector<int> integerBits; // the --bits it takes; none for a lossy codec
    bool takesBitrate;
};

// Which tags a container takes: Vorbis comments (with the bext fields and the markers as
// chapters), or the plain ones that libavformat maps onto its own (ID3, MP4 atoms, INFO).
enum class TagStyle
{
    vorbisComments,
    plain
};

// One format the tool writes. A new format is one more entry in the table in OutputFormats.cpp:
// --format, the extension lookup, batch output names, the usage text and the sink all read it.
struct OutputFormat
{
    const char* name;                    // for --format: "wav"
    std::vector<const char*> extensions; // ".wav" first: batch mode names its outputs with it
    bool writesFloat;                    // whether --float applies
    std::vector<int> integerBits {};     // the --bits it takes; none for a lossy format
    bool streams = true;                 // false for a format that must seek back to finish its header
    juce::int64 largestDataBytes = 0;    // the most audio data the format can hold, in bytes; 0 for no limit
    std::vector<OutputCodec> codecs {};  // the codings --codec chooses from, the default first

    // How FFmpeg's libraries code and mux it, at the render's rate, in the coding the settings
    // choose; empty for WAV and AIFF, which the tool's own writers write.
    std::function<CodecDescription (double sampleRateHz, const OutputSettings& written)> coding {};
    TagStyle tags = TagStyle::plain;

    // The tool's own writer's sink for a file, where there is no coding.
    std::unique_ptr<BlockSink> (*ownFileSink) (const juce::File& target,
                                               const StreamInfo& stream,
                                               const SampleFormat& sampleFormat) = nullptr;
};

const std::vector<OutputFormat>& outputFormats();

// The sink that the settings ask for, in this format: the output file replaced, or standard
// output, a pipe or a device streamed into (see OutputTarget.h). Throws Failure.
std::unique_ptr<BlockSink>
makeOutputSink (const OutputFormat& format, const StreamInfo& stream, const OutputSettings& written);

// The sink for a file target in this format, whatever the settings name.
std::unique_ptr<BlockSink> makeFileSink (const OutputFormat& format,
                                         const juce::File& target,
                                         const StreamInfo& stream,
                                         const OutputSettings& written);

// Empty, or why this format cannot go to that target: it streams, and the format must seek.
juce::String checkStreamable (const OutputFormat& format, const OutputTarget& target);

// A stream target opened for audio; throws Failure, with exit status 2 for a terminal.
std::unique_ptr<StreamedOutput> openAudioStream (const OutputTarget& target);

// Empty, or the one-line reason why this format cannot hold that much audio.
juce::String checkOutputFits (const OutputFormat& format, const StreamInfo& stream, const OutputSettings& written);

// nullptr when no format has that name or extension (compared ignoring case).
const OutputFormat* findOutputFormatByName (const juce::String& name);
const OutputFormat* findOutputFormatForFile (const juce::File& file);

// nullptr when no format offers a codec of that name (compared ignoring case).
const OutputCodec* findOutputCodec (const juce::String& name);

// Empty when the format offers the --codec given (or none was); otherwise why not.
juce::String checkCodec (const OutputFormat& format, const OutputSettings& written);

// The --bits the format takes in the coding chosen; none for a lossy one, whose file is decoded
// again to be measured.
const std::vector<int>& integerBitsOf (const OutputFormat& format, const OutputSettings& written);
bool isLossy (const OutputFormat& format, const OutputSettings& written);

// Empty when the format takes the --bitrate given (or none was); otherwise why not.
juce::String checkBitrate (const OutputFormat& format, const OutputSettings& written);

// "aac or alac", for messages and the usage text.
juce::String outputCodecNames();

// --bits, --float and --no-dither.
SampleFormat sampleFormatOf (const OutputSettings& written);

// Empty when the format can store the samples as --bits and --float ask; otherwise why not.
juce::String checkSampleFormat (const OutputFormat& format, const OutputSettings& written);

// "wav, aiff, flac or ogg" and ".wav, .aiff, .flac or .ogg", for messages and the usage text.
juce::String outputFormatNames();
juce::String outputExtensionList();

} // namespace quenvar::render
