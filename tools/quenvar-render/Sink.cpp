#include "Sink.h"

#include "Failure.h"

namespace quenvar::render
{
namespace
{
    constexpr size_t outputBufferBytes = 1 << 20;
}

FormatWriterSink::FormatWriterSink (const juce::File& targetFile,
                                    const juce::String& formatDescription,
                                    const WriterMaker& makeWriter,
                                    int samplesPerFeed)
    : target (targetFile), feedSamples (samplesPerFeed), temporary (targetFile, juce::TemporaryFile::useHiddenFile)
{
    std::unique_ptr<juce::OutputStream> stream = temporary.getFile().createOutputStream (outputBufferBytes);

    if (stream == nullptr)
        throw Failure { "cannot write in the folder " + target.getParentDirectory().getFullPathName() };

    writer.reset (makeWriter (stream));

    if (writer == nullptr)
        throw Failure { "cannot write " + formatDescription };
}

void FormatWriterSink::write (const juce::AudioBuffer<float>& blocks)
{
    const auto total = blocks.getNumSamples();
    const auto piece = feedSamples > 0 ? feedSamples : total;

    for (int start = 0; start < total; start += piece)
        if (! writer->writeFromAudioSampleBuffer (blocks, start, std::min (piece, total - start)))
            throw Failure { "cannot write " + target.getFullPathName() + " (is the disk full?)" };
}

void FormatWriterSink::commit()
{
    writer.reset(); // flushes and closes the file before it is renamed

    if (! temporary.overwriteTargetFileWithTemporary())
        throw Failure { "cannot write " + target.getFullPathName() };
}

} // namespace quenvar::render
