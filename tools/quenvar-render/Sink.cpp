#include "Sink.h"

#include "Failure.h"

namespace quenvar::render
{
FormatWriterSink::FormatWriterSink (const juce::File& targetFile,
                                    const juce::String& formatDescription,
                                    std::unique_ptr<OutputEncoding> outputEncoding,
                                    const WriterMaker& makeWriter)
    : target (targetFile),
      temporary (targetFile, juce::TemporaryFile::useHiddenFile),
      encoding (std::move (outputEncoding))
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
    if (! encoding->write (*writer, block, block.getNumSamples()))
        throw Failure { "cannot write " + target.getFullPathName() + " (is the disk full?)" };
}

void FormatWriterSink::commit()
{
    writer.reset(); // flushes and closes the file before it is renamed

    if (auto result = encoding->finish (temporary.getFile()); result.failed())
        throw Failure { result.getErrorMessage() };

    if (! temporary.overwriteTargetFileWithTemporary())
        throw Failure { "cannot write " + target.getFullPathName() };
}

juce::String FormatWriterSink::describe() const
{
    return encoding->describe();
}

} // namespace quenvar::render
