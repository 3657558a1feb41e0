/*
 * Decides how the output's samples are stored and carries that choice from the option check to the
 * finished file. The order is check, construct, createWriter, write for each block, close the
 * writer, then finish. The constructor settles the width, the metadata and whether a Quantiser is
 * needed, and the later steps follow those fields. A Quantiser is present only for lossless
 * integer output of 16 or 32 bits; 24-bit, float and lossy output go to JUCE as float samples.
 */
#include "OutputEncoding.h"

#include "ContainerFiles.h"

namespace quenvar::render
{
namespace
{
    // Ogg Vorbis and the libsndfile codecs (MP3, Opus) take float samples and have no bit depth.
    bool isLossy (juce::AudioFormat& format)
    {
        return format.isCompressed() && containerOf (format) != Container::flac;
    }

    constexpr int lossyWriterBits = 16; // what JUCE's Ogg Vorbis writer is asked for, as ever
    constexpr int oggQualityIndex = 6;  // about 192 kbit/s for stereo

    // Below 24 bits, rounding the plug-in's float output leaves an error that follows the signal.
    constexpr int ditherBelowBits = 24;
    constexpr int integerWavBits = 32; // JUCE writes these as float; see markWavSamplesAsIntegers
} // namespace

// Tests run from the general to the particular so that the message names the real conflict. FLAC
// with 32 bits passes the list of known widths and is refused by the format's own list. Without
// --bits the default width is not tested here.
juce::String OutputEncoding::check (juce::AudioFormat& format, const SampleFormat& sampleFormat)
{
    if (sampleFormat.floatingPoint && sampleFormat.bitsPerSample)
        return "--float and --bits cannot be given together";

    if (sampleFormat.floatingPoint && containerOf (format) != Container::wav)
        return "--float writes 32-bit float WAV; the output must end in .wav";

    if (! sampleFormat.bitsPerSample)
        return {};

    if (isLossy (format))
        return format.getFormatName() + " has no bit depth; --bits is for WAV, AIFF and FLAC";

    const auto bits = *sampleFormat.bitsPerSample;

    if (bits != 16 && bits != 24 && bits != 32)
        return "--bits " + juce::String (bits) + " is not one of 16, 24 or 32";

    if (! format.getPossibleBitDepths().contains (bits))
        return format.getFormatName() + " cannot hold " + juce::String (bits) + "-bit samples; it takes 16 or 24";

    return {};
}

OutputEncoding::OutputEncoding (juce::AudioFormat& outputFormat,
                                const SampleFormat& sampleFormat,
                                double rateHz,
                                int channels,
                                const AudioMetadata& metadata,
                                const juce::String& settingsText)
    : format (outputFormat),
      container (containerOf (outputFormat)),
      sampleRateHz (rateHz),
      numChannels (channels),
      bitsPerSample (sampleFormat.floatingPoint ? 32 : sampleFormat.bitsPerSample.value_or (defaultBitsPerSample)),
      floatingPoint (sampleFormat.floatingPoint),
      lossy (isLossy (outputFormat))
{
    // Replaces whatever width was derived above, because JUCE's writer wants a number even where
    // the format has no bit depth; the description below gives 0 instead.
    if (lossy)
        bitsPerSample = lossyWriterBits;

    OutputDescription description { sampleRateHz, numChannels, lossy ? 0 : bitsPerSample, floatingPoint };
    description.codec = container == Container::flac ? "FLAC" : lossy ? format.getFormatName() : "PCM";
    metadataToWrite = withLevellingRecorded (metadata, description, settingsText);

    // 24 bits go through JUCE's own conversion, as they always have.
    if (! lossy && ! floatingPoint && (bitsPerSample < ditherBelowBits || bitsPerSample == integerWavBits))
        quantiser = std::make_unique<Quantiser> (bitsPerSample,
                                                 sampleFormat.dither && bitsPerSample < ditherBelowBits,
                                                 numChannels);
}

std::unique_ptr<juce::AudioFormatWriter> OutputEncoding::createWriter (std::unique_ptr<juce::OutputStream> stream) const
{
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(),
                                sampleRateHz,
                                static_cast<unsigned int> (numChannels),
                                bitsPerSample,
                                writerValues (metadataToWrite, container),
                                container == Container::ogg ? oggQualityIndex : 0));
    // JUCE takes ownership of the stream only when it returns a writer. On failure the unique_ptr
    // still holds the stream and deletes it, so it is freed exactly once either way.
    if (writer != nullptr)
        stream.release(); // the writer owns it now

    return writer;
}

bool OutputEncoding::write (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& block, int numSamples)
{
    if (quantiser == nullptr)
        return writer.writeFromAudioSampleBuffer (block, 0, numSamples);

    // This overload takes integer samples, so JUCE does no float conversion of its own on top of
    // the quantiser's rounding.
    return writer.write (quantiser->quantise (block, numSamples), numSamples);
}

juce::Result OutputEncoding::finish (const juce::File& closedFile) const
{
    // Integer and float WAV share the width of 32, so floatingPoint tells them apart: only the
    // integer samples, which went through a writer that labels them float, need marking. A failure
    // here returns before any metadata is added.
    if (container == Container::wav && bitsPerSample == integerWavBits && ! floatingPoint)
        if (auto result = containers::markWavSamplesAsIntegers (closedFile); result.failed())
            return result;

    return addToClosedFile (closedFile, metadataToWrite, container, sampleRateHz);
}

juce::String OutputEncoding::describe() const
{
    // Must come first: lossy output carries a width of 16 but has no quantiser, which the 16-bit
    // case below dereferences.
    if (lossy)
        return {};

    if (floatingPoint)
        return "32-bit float";

    if (bitsPerSample < ditherBelowBits)
        return juce::String (bitsPerSample) + "-bit, " + (quantiser->dithers() ? "TPDF dither" : "no dither");

    return juce::String (bitsPerSample) + "-bit";
}

} // namespace quenvar::render
