// libFuzzer target: bytes opened as quenvar-render opens an input file (every reader tries the
// content), here from memory, and read to the end in the tool's default blocks. Whatever the
// bytes, reading ends: with the audio, or with the tool's Failure.

#include "base/Failure.h"
#include "input/Source.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    constexpr int blockSize = 512;

    try
    {
        auto source = quenvar::render::openSource (std::make_unique<juce::MemoryInputStream> (data, size, false),
                                                   juce::File::getCurrentWorkingDirectory().getChildFile ("input"));
        const auto numChannels = source->info().numChannels;

        // The tool refuses anything but mono and stereo before it reads.
        if (numChannels < 1 || numChannels > 2)
            return 0;

        juce::AudioBuffer<float> block (numChannels, blockSize);

        while (source->read (block) > 0)
        {
        }
    }
    catch (const quenvar::render::Failure&)
    {
    }

    return 0;
}
