#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace quenvar::test
{
// How a hand-made integer WAV file declares its samples.
struct WavLayout
{
    int numChannels = 2;
    int bitsPerSample = 16;
    int sampleRateHz = 48000;
    int headerBitsPerSample = 0; // what the header says, where it is not bitsPerSample
    int bytesPerSecond = 0;      // what the header says, where it is not the rate's frames
};

// A RIFF WAVE file of PCM samples as they are given, its data chunk declaring declaredDataBytes
// (the bytes given, when negative), then the chunks in trailingChunks as they are.
inline juce::MemoryBlock wavBytes (const WavLayout& layout,
                                   const std::vector<unsigned char>& samples,
                                   juce::int64 declaredDataBytes = -1,
                                   const juce::MemoryBlock& trailingChunks = {})
{
    juce::MemoryOutputStream out;
    const auto bytesPerFrame = layout.numChannels * layout.bitsPerSample / 8;
    const auto dataBytes = declaredDataBytes < 0 ? static_cast<juce::int64> (samples.size()) : declaredDataBytes;

    out.write ("RIFF", 4);
    out.writeInt (static_cast<int> (36 + dataBytes + (dataBytes & 1) + static_cast<juce::int64> (trailingChunks.getSize())));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (static_cast<short> (layout.numChannels));
    out.writeInt (layout.sampleRateHz);
    out.writeInt (layout.bytesPerSecond > 0 ? layout.bytesPerSecond : layout.sampleRateHz * bytesPerFrame);
    out.writeShort (static_cast<short> (bytesPerFrame));
    out.writeShort (static_cast<short> (layout.headerBitsPerSample > 0 ? layout.headerBitsPerSample : layout.bitsPerSample));
    out.write ("data", 4);
    out.writeInt (static_cast<int> (dataBytes));
    out.write (samples.data(), samples.size());

    if (samples.size() % 2 != 0 && trailingChunks.getSize() > 0)
        out.writeByte (0);

    out.write (trailingChunks.getData(), trailingChunks.getSize());
    return out.getMemoryBlock();
}

} // namespace quenvar::test
