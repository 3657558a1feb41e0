// libFuzzer target: bytes opened as quenvar-render opens an input file, here from memory, under
// each of the extensions it reads, and read to the end in the tool's default blocks. Whatever
// the bytes, reading ends: with the audio, or with the tool's Failure.

#include "Failure.h"
#include "Source.h"

#include <array>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    constexpr int blockSize = 512;
    constexpr std::array<const char*, 4> names { "input.wav", "input.aiff", "input.flac", "input.ogg" };

    for (const auto* name : names)
    {
        try
        {
            auto source = quenvar::render::openSource (std::make_unique<juce::MemoryInputStream> (data, size, false),
                                                       juce::File::getCurrentWorkingDirectory().getChildFile (name));
            const auto numChannels = source->info().numChannels;

            // The tool refuses anything but mono and stereo before it reads.
            if (numChannels < 1 || numChannels > 2)
                continue;

            juce::AudioBuffer<float> block (numChannels, blockSize);

            while (source->read (block) > 0)
            {
            }
        }
        catch (const quenvar::render::Failure&)
        {
        }
    }

    return 0;
}
