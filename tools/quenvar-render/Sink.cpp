#include "Sink.h"

#include "Failure.h"

namespace quenvar::render
{
FormatWriterSink::FormatWriterSink (const juce::File& targetFile,
                                    const juce::String& formatDescription,
                                    const WriterMaker& makeWriter)
    : target (targetFile), temporary (targetFile, juce::TemporaryFile::useHiddenFile)
{
    std::unique_ptr<juce::OutputStream> stream = temporary.getFile().createOutputStream();

    if (stream == nullptr)
        throw Failure { "cannot write in the folder " + target.getParentDirectory().getFullPathName() };

    writer.reset (makeWriter (stream));

    if (writer == nullptr)
        throw Failure { "cannot write " + formatDescription };
}

void FormatWriterSink::write (const juce::AudioBuffer<float>& block)
{
    if (! writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples()))
        throw Failure { "cannot write " + target.getFullPathName() + " (is the disk full?)" };
}

void FormatWriterSink::commit()
{
    writer.reset(); // flushes and closes the file before it is renamed

    if (! temporary.overwriteTargetFileWithTemporary())
        throw Failure { "cannot write " + target.getFullPathName() };
}

} // namespace quenvar::render
