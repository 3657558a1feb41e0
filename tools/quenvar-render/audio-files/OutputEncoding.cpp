/*
 * Settles how an output's samples are stored and what metadata goes with them, then applies that
 * to blocks of float audio. The constructor fixes the width and makes a quantiser where one is
 * needed. write() chooses between passing floats on and converting them to integers first, and
 * finish() edits the file once the writer has closed it. The integer buffers are members reused
 * from block to block, so pointers handed out for one block do not outlast the next.
 */
#include "audio-files/OutputEncoding.h"

#include "metadata/ContainerFiles.h"
#include "audio-files/IntegerSamples.h"
#include "audio-files/WavPcmWriter.h"

namespace quenvar::render
{
namespace
{
    // Ogg Vorbis and the libsndfile codecs (MP3, Opus) take float samples and have no bit depth.
    bool isLossy (juce::AudioFormat& format)
    {
        // FLAC counts as compressed in JUCE but keeps its integer samples exactly, so it must
        // still get a bit depth and a quantiser.
        return format.isCompressed() && containerOf (format) != Container::flac;
    }

    constexpr int lossyWriterBits = 16; // what JUCE's Ogg Vorbis writer is asked for, as ever

    // Below 24 bits, rounding the plug-in's float output leaves an error that follows the signal.
    constexpr int ditherBelowBits = 24;
    constexpr int integerWavBits = 32; // JUCE writes these as float; see markWavSamplesAsIntegers
} // namespace

int bitsPerSampleOf (const SampleFormat& sampleFormat)
{
    // Float wins over a given width: floatingPoint with bitsPerSample 16 gives 32. With neither
    // set the result is 24.
    return sampleFormat.floatingPoint ? 32 : sampleFormat.bitsPerSample.value_or (defaultBitsPerSample);
}

OutputEncoding::OutputEncoding (juce::AudioFormat& format,
                                const SampleFormat& sampleFormat,
                                double rateHz,
                                int channels,
                                const AudioMetadata& metadata)
    : OutputEncoding (containerOf (format),
                      containerOf (format) == Container::flac ? "FLAC"
                      : isLossy (format)                      ? format.getFormatName()
                                                              : "PCM",
                      isLossy (format),
                      sampleFormat,
                      rateHz,
                      channels,
                      metadata)
{
}

OutputEncoding::OutputEncoding (Container containerToWrite,
                                const juce::String& codecName,
                                bool lossyCodec,
                                const SampleFormat& sampleFormat,
                                double rateHz,
                                int channels,
                                const AudioMetadata& metadata)
    : container (containerToWrite),
      sampleRateHz (rateHz),
      numChannels (channels),
      bitsPerSample (bitsPerSampleOf (sampleFormat)),
      floatingPoint (sampleFormat.floatingPoint),
      lossy (lossyCodec)
{
    // Replaces the width taken from sampleFormat, so a lossy output ignores it. The description
    // below still gets 0 bits, since 16 is just what the writer is asked for.
    if (lossy)
        bitsPerSample = lossyWriterBits;

    OutputDescription description { sampleRateHz, numChannels, lossy ? 0 : bitsPerSample, floatingPoint };
    description.codec = codecName;
    metadataToWrite = withLevellingRecorded (metadata, description);

    if (! lossy)
        quantiser = quantiserFor (sampleFormat, numChannels);
}

std::unique_ptr<Quantiser> quantiserFor (const SampleFormat& sampleFormat, int numChannels)
{
    const auto bits = bitsPerSampleOf (sampleFormat);

    // By width: 16 gets a quantiser, with dither if asked for; 24 gets none; 32-bit integer gets
    // one without dither; 32-bit float gets none.
    if (sampleFormat.floatingPoint || (bits >= ditherBelowBits && bits != integerWavBits))
        return nullptr;

    return std::make_unique<Quantiser> (bits, sampleFormat.dither && bits < ditherBelowBits, numChannels);
}

juce::StringPairArray OutputEncoding::writerMetadata() const
{
    return writerValues (metadataToWrite, container);
}

bool OutputEncoding::write (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& block, int numSamples)
{
    // The quantiser is tested first because JUCE's WAV writer treats 32 bits as float: a 32-bit
    // integer output has a quantiser and so goes on to the integer route below.
    if (quantiser == nullptr && writer.isFloatingPoint())
        return writer.writeFromAudioSampleBuffer (block, 0, numSamples);

    if (quantiser == nullptr)
        if (auto* pcm = dynamic_cast<WavPcmWriter*> (&writer))
            return pcm->writeFloats (block, numSamples);

    return writer.write (integersOf (block, numSamples), numSamples);
}

const int** OutputEncoding::integersOf (const juce::AudioBuffer<float>& block, int numSamples)
{
    if (quantiser != nullptr)
        return quantiser->quantise (block, numSamples);

    // The integers JUCE's writer would make of the floats, made four at a time.
    const auto perChannel = static_cast<size_t> (numSamples);
    // Channels lie one after another: with 2 channels of 512 samples, channel 1 starts at index
    // 512. The resize must come before pointers are taken, as it can move the storage.
    integers.resize (perChannel * static_cast<size_t> (block.getNumChannels()));
    integerChannels.clear();

    for (int channel = 0; channel < block.getNumChannels(); ++channel)
    {
        auto* destination = integers.data() + static_cast<size_t> (channel) * perChannel;
        floatsToFullScaleIntegers (block.getReadPointer (channel), destination, numSamples);
        integerChannels.push_back (destination);
    }

    // JUCE's writers find the end of the channel list by this null pointer.
    integerChannels.push_back (nullptr);
    return integerChannels.data();
}

juce::Result OutputEncoding::finish (const juce::File& closedFile) const
{
    if (container == Container::wav && bitsPerSample == integerWavBits && ! floatingPoint)
        if (auto result = containers::markWavSamplesAsIntegers (closedFile); result.failed())
            return result;

    // JUCE's WAV writer adds a sampler chunk (smpl) to any file given metadata; this tool keeps
    // none from the input, so it has no place in the output.
    if (container == Container::wav)
        if (auto result = containers::removeRiffChunk (closedFile, "smpl"); result.failed())
            return result;

    return addToClosedFile (closedFile, metadataToWrite, container, sampleRateHz);
}

juce::String OutputEncoding::describe() const
{
    if (lossy)
        return {};

    if (floatingPoint)
        return "32-bit float";

    // The quantiser can be used unchecked here: lossy and float outputs have returned already, and
    // quantiserFor() makes one for integer widths below 24.
    if (bitsPerSample < ditherBelowBits)
        return juce::String (bitsPerSample) + "-bit, " + (quantiser->dithers() ? "TPDF dither" : "no dither");

    return juce::String (bitsPerSample) + "-bit";
}

} // namespace quenvar::render
