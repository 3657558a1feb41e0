#pragma once

#include "base/AudioMetadata.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <utility>
#include <vector>

namespace quenvar::render
{
// The containers whose metadata this tool maps. The libsndfile-based formats and M4A (other) take
// and give the tags under plain lower-case keys ("title", ...), which libsndfile passes to
// sf_set_string and libavformat's MP4 muxer writes as its ©nam, ©ART, ... atoms.
enum class Container
{
    wav,
    aiff,
    flac,
    ogg,
    other
};

Container containerOf (const juce::AudioFormat& format);

// What the output holds, so that the coding history can describe it.
struct OutputDescription
{
    double sampleRateHz = 0.0;
    int numChannels = 0;
    int bitsPerSample = 0;
    bool floatingPoint = false;
    juce::String codec = "PCM"; // the coding history's A= field
};

// One coding-history line, in the usual "A=PCM,F=48000,W=24,M=stereo,T=..." form, saying the
// file was levelled by Quenvar with the given settings.
juce::String codingHistoryLine (const OutputDescription& output, const juce::String& settingsText);

// The input's metadata with a line for this render (levelledWith) added to its coding history,
// only where the input had a bext chunk: a file without one gets none.
AudioMetadata withLevellingRecorded (AudioMetadata metadata, const OutputDescription& output);

// The tags among a WAV's LIST/INFO fields (four-character ID, text).
std::array<juce::String, numTags> tagsOfRiffInfo (const std::vector<std::pair<juce::String, juce::String>>& fields);

// The metadataValues for createWriterFor: what JUCE's WAV, AIFF and Ogg writers and the
// libsndfile-based ones hold.
juce::StringPairArray writerValues (const AudioMetadata& metadata, Container container);

// JUCE's writers cannot hold everything: this adds the rest to the closed output before it is
// committed (the verbatim iXML chunk to a WAV, the Vorbis comments to a FLAC file).
juce::Result
addToClosedFile (const juce::File& file, const AudioMetadata& metadata, Container container, double sampleRateHz);

// Vorbis comments (NAME, value) for FLAC: the tags, the bext fields under the names ffmpeg
// uses (TIME_REFERENCE, ...) and markers as CHAPTERnnn / CHAPTERnnnNAME.
std::vector<std::pair<juce::String, juce::String>> vorbisComments (const AudioMetadata& metadata, double sampleRateHz);
AudioMetadata fromVorbisComments (const std::vector<std::pair<juce::String, juce::String>>& comments,
                                  double sampleRateHz);

} // namespace quenvar::render
