/*
 * Translates a stream's properties into the settings of an M4A sink. One OutputEncoding supplies
 * the sample width, the description and the tags, and for lossless output it also does the
 * conversion to integers, so what the file says of itself and what is written come from the same
 * object.
 */
#include "audio-files/M4aOutput.h"

#include "output/M4aSink.h"

namespace quenvar::render
{
std::unique_ptr<BlockSink> makeM4aOutputSink (const juce::File& target,
                                              const StreamInfo& stream,
                                              bool lossless,
                                              const SampleFormat& sampleFormat,
                                              int bitrateKbps)
{
    auto encoding = std::make_shared<OutputEncoding> (Container::other,
                                                      lossless ? "ALAC" : "AAC",
                                                      ! lossless,
                                                      sampleFormat,
                                                      stream.sampleRateHz,
                                                      stream.numChannels,
                                                      stream.metadata);
    M4aSettings settings;
    settings.sampleRateHz = stream.sampleRateHz;
    settings.numChannels = stream.numChannels;
    settings.codec = lossless ? M4aCodec::alac : M4aCodec::aac;
    settings.bitrateKbps = bitrateKbps;
    settings.bitsPerSample = encoding->writerBitsPerSample();
    settings.description = encoding->describe();

    // The callback shares ownership of the encoding, which must outlive this function because
    // blocks are converted only once the sink is written to. For AAC it stays unset.
    if (lossless)
        settings.toIntegers = [encoding] (const juce::AudioBuffer<float>& block, int numSamples)
        { return encoding->integersOf (block, numSamples); };

    const auto tags = encoding->writerMetadata();

    for (const auto& key : tags.getAllKeys())
        settings.tags.emplace_back (key, tags[key]);

    return makeM4aSink (target, settings);
}

} // namespace quenvar::render
