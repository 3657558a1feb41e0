#pragma once

#include "audio-files/SndfileFormat.h"

namespace quenvar::render
{
// MP3 reading through libmpg123 itself rather than through libsndfile: libsndfile 1.2.0 leaves
// mpg123's warnings on (one line each on standard error for every damaged frame), where here
// they are off. Gapless decoding removes the encoder's delay and padding as LAME's header
// gives them, so the audio lines up with what was encoded.
class Mpg123AudioFormat : public juce::AudioFormat
{
public:
    Mpg123AudioFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    bool isCompressed() override;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    // Writing is libsndfile's (SndfileAudioFormat with SndfileContainer::mp3).
    juce::AudioFormatWriter*
    createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&, int) override;
    using juce::AudioFormat::createWriterFor;

    // A reader over standard input, whose first bytes must be MP3 (an ID3 tag or a frame).
    static std::unique_ptr<SequentialReader> openStandardInput (juce::String& error);
};

// Whether the bytes look like the start of an MP3: an ID3v2 tag or an MPEG audio frame header.
bool looksLikeMp3 (const void* bytes, size_t numBytes);

} // namespace quenvar::render
