#pragma once

#include "base/AudioMetadata.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <utility>
#include <vector>

namespace quenvar::render
{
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

// The tags under the plain lower-case names (title, artist, album, comment, date) that
// libavformat's muxers map onto their own: ID3 frames in MP3, atoms in MP4, chunks in AIFF.
std::vector<std::pair<juce::String, juce::String>> plainTags (const AudioMetadata& metadata);


// Vorbis comments (NAME, value) for FLAC: the tags, the bext fields under the names ffmpeg
// uses (TIME_REFERENCE, ...) and markers as CHAPTERnnn / CHAPTERnnnNAME.
std::vector<std::pair<juce::String, juce::String>> vorbisComments (const AudioMetadata& metadata, double sampleRateHz);
AudioMetadata fromVorbisComments (const std::vector<std::pair<juce::String, juce::String>>& comments,
                                  double sampleRateHz);

} // namespace quenvar::render
