#pragma once

#include "audio-files/OutputEncoding.h"
#include "base/BlockSink.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

namespace quenvar::render
{
// Writes through a JUCE AudioFormatWriter into a hidden temporary file beside the target, which
// commit() renames over the target once the writer has closed it and the encoding has added
// the metadata the writer could not hold.
class FormatWriterSink : public BlockSink
{
public:
    // makeWriter receives the temporary file's stream and returns a writer that owns it, or
    // nullptr (the stream is then deleted) when the format cannot take this audio; it creates
    // the writer with the encoding's bits and metadata.
    using WriterMaker = std::function<juce::AudioFormatWriter*(std::unique_ptr<juce::OutputStream>&)>;

    // An encoder whose output depends on how its input is cut (Ogg Vorbis) is fed in pieces of
    // feedSamples, the plug-in's block size; 0 feeds each run whole.
    FormatWriterSink (const juce::File& target,
                      const juce::String& formatDescription,
                      std::unique_ptr<OutputEncoding> encoding,
                      const WriterMaker& makeWriter,
                      int feedSamples = 0);

    void write (const juce::AudioBuffer<float>& blocks) override;
    void commit() override;
    juce::String describe() const override;

private:
    juce::File target;
    int feedSamples;
    juce::TemporaryFile temporary;
    std::unique_ptr<OutputEncoding> encoding;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::shared_ptr<const std::atomic<bool>> fileFailure; // of the file's stream, which the writer owns
};

} // namespace quenvar::render
