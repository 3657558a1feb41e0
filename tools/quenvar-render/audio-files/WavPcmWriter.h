#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace quenvar::render
{
// A WAV writer for integer samples that writes the very bytes juce::WavAudioFormat's writer
// writes, header and all, but packs the samples into the file's little-endian frames many at a
// time rather than one by one through JUCE's generic converters. JUCE's own writer lays out the
// header (with the chunks it makes of the metadata) for no samples; the sizes are filled in when
// the writer is destroyed, and past 4 GiB of samples the header becomes RF64's, as JUCE's does.
//
// It takes samples as juce::AudioFormatWriter::write does: 32-bit integers with the value in the
// top bits (full scale), of which it keeps the top bitsPerSample.
class WavPcmWriter : public juce::AudioFormatWriter
{
public:
    // bitsPerSample is 8, 16, 24 or 32 (a 32-bit file is marked as float, as JUCE's writer marks
    // it). nullptr, leaving the stream to the caller, when JUCE's writer would not take these.
    static std::unique_ptr<WavPcmWriter> create (juce::OutputStream* stream,
                                                 double sampleRate,
                                                 int numChannels,
                                                 int bitsPerSample,
                                                 const juce::StringPairArray& metadataValues);

    ~WavPcmWriter() override;

    bool write (const int** samplesToWrite, int numSamples) override;

    // The floats as juce::AudioFormatWriter::writeFromAudioSampleBuffer stores them in an 8-,
    // 16- or 24-bit file, without a block of full-scale integers in between. (JUCE stores floats
    // as they are in a 32-bit file, which is marked as float.)
    bool writeFloats (const juce::AudioBuffer<float>& block, int numSamples);

private:
    WavPcmWriter (juce::OutputStream* stream,
                  double sampleRate,
                  int numChannels,
                  int bitsPerSample,
                  juce::MemoryBlock headerForNoSamples);

    // Packs and writes the frames from start on, a piece at a time; each piece's channels come
    // from channelsOfPiece (start, length).
    template <typename ChannelsOfPiece>
    bool writePieces (int numSamples, ChannelsOfPiece&& channelsOfPiece);

    void writeHeader();

    juce::MemoryBlock headerForNoSamples;
    juce::HeapBlock<char> frames;
    std::vector<const int*> pieceChannels;
    std::vector<int> pieceIntegers; // a piece of floats as full-scale integers
    std::vector<int> silence;       // for the channels a write leaves out
    juce::int64 headerPosition = 0;
    juce::uint64 dataBytes = 0;
    bool writeFailed = false;
};

// The header JUCE's WAV writer lays out for dataBytes of samples, from the one it lays out for
// none (with the same format and metadata): RF64's from 4 GiB on.
juce::MemoryBlock wavHeaderFor (const juce::MemoryBlock& headerForNoSamples, juce::uint64 dataBytes);

} // namespace quenvar::render
