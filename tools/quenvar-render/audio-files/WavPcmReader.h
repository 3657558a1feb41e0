#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace quenvar::render
{
// Reads the integer samples of a WAV or RF64 file that JUCE's WAV reader has opened straight from
// the file's bytes into floats: the same floats as juce::AudioFormatReader::read gives, from the
// same stream, at the same positions, with the same silence past the data the file holds, but
// a block's bytes in one read and converted several at a time.
class WavPcmReader
{
public:
    // Nothing where the reader is not JUCE's WAV reader of 8-, 16-, 24- or 32-bit integers laid
    // out as this reads them (it reads the first two frames to find out where they are).
    static std::unique_ptr<WavPcmReader> readerFor (juce::AudioFormatReader& reader);

    // Reads numFrames frames from startFrame into the block's first numFrames samples; the block
    // has as many channels as the file.
    void read (juce::AudioBuffer<float>& block, int numFrames, juce::int64 startFrame);

private:
    WavPcmReader (juce::AudioFormatReader& reader, juce::int64 dataStart, int bytesPerSample);

    juce::AudioFormatReader& reader;
    juce::int64 dataStart;
    int bytesPerSample;
    int bytesPerFrame;
    std::vector<unsigned char> bytes;
};

} // namespace quenvar::render
