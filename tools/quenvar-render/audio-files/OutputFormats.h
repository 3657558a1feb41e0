#pragma once

#include "audio-files/OutputEncoding.h"
#include "audio-files/Sink.h"
#include "base/StreamInfo.h"
#include "base/OutputTarget.h"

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
    int bitrateKbps = 0;    // MP3 and Opus; 0: the format's default
    int feedSamples = 512;  // how an encoder whose output depends on its input's cuts is fed
};

// One format the tool writes. A new format is one more entry in the table in OutputFormats.cpp:
// --format, the extension lookup, batch output names and the usage text all read it.
struct OutputFormat
{
    const char* name;                    // for --format: "wav"
    std::vector<const char*> extensions; // ".wav" first: batch mode names its outputs with it
    bool writesFloat;                    // whether --float applies

    // The sink for target with the stream's rate and channels, written as the settings say; throws
    // Failure when it cannot be made.
    std::function<
        std::unique_ptr<BlockSink> (const juce::File& target, const StreamInfo& stream, const OutputSettings& written)>
        makeSink;

    std::vector<int> integerBits {}; // the --bits it takes; none for a lossy format

    // The sink for an output that is streamed (standard output, a pipe, a device), which it then
    // owns; empty for a format that must seek back to finish its header.
    std::function<std::unique_ptr<BlockSink> (const StreamInfo& stream,
                                              const OutputSettings& written,
                                              std::unique_ptr<StreamedOutput> output)>
        makeStreamSink;

    // The most audio data the format can hold, in bytes; 0 for no limit.
    juce::int64 largestDataBytes = 0;
};

const std::vector<OutputFormat>& outputFormats();

// The sink that the settings ask for, in this format: the output file replaced, or standard
// output, a pipe or a device streamed into (see OutputTarget.h).
std::unique_ptr<BlockSink>
makeOutputSink (const OutputFormat& format, const StreamInfo& stream, const OutputSettings& written);

// A stream target opened for audio; throws Failure, with exit status 2 for a terminal.
std::unique_ptr<StreamedOutput> openAudioStream (const OutputTarget& target);

// Empty, or the one-line reason why this format cannot hold that much audio.
juce::String checkOutputFits (const OutputFormat& format, const StreamInfo& stream, const OutputSettings& written);

// nullptr when no format has that name or extension (compared ignoring case).
const OutputFormat* findOutputFormatByName (const juce::String& name);
const OutputFormat* findOutputFormatForFile (const juce::File& file);

// --bits, --float and --no-dither.
SampleFormat sampleFormatOf (const OutputSettings& written);

// Empty when the format can store the samples as --bits and --float ask; otherwise why not.
juce::String checkSampleFormat (const OutputFormat& format, const OutputSettings& written);

// "wav, aiff, flac or ogg" and ".wav, .aiff, .flac or .ogg", for messages and the usage text.
juce::String outputFormatNames();
juce::String outputExtensionList();

} // namespace quenvar::render
