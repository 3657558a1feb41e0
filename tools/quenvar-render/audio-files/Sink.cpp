/*
 * Keeps the target as it was until a whole new file is ready. The constructor opens the temporary
 * file and its writer, write() may then be called repeatedly, and commit() comes once, last, since
 * it gives up the writer. Failures are thrown; without a commit the temporary file is deleted with
 * the sink.
 */
#include "audio-files/Sink.h"

#include "audio-files/BackgroundFileStream.h"
#include "base/Failure.h"
#include "base/PrintedNames.h"

namespace quenvar::render
{
FormatWriterSink::FormatWriterSink (const juce::File& targetFile,
                                    const juce::String& formatDescription,
                                    std::unique_ptr<OutputEncoding> outputEncoding,
                                    const WriterMaker& makeWriter,
                                    int samplesPerFeed)
    : target (targetFile),
      feedSamples (samplesPerFeed),
      temporary (targetFile, juce::TemporaryFile::useHiddenFile),
      encoding (std::move (outputEncoding))
{
    auto file = std::make_unique<BackgroundFileStream> (temporary.getFile());

    if (! file->openedOk())
        throw Failure { "cannot write in the folder " + printedName (target.getParentDirectory()) };

    // Fetched while the stream is still at hand: the writer takes it over next, and commit() needs
    // the flag after the writer is gone.
    fileFailure = file->failure();
    std::unique_ptr<juce::OutputStream> stream = std::move (file);
    writer.reset (makeWriter (stream));

    if (writer == nullptr)
        throw Failure { "cannot write " + formatDescription };
}

void FormatWriterSink::write (const juce::AudioBuffer<float>& blocks)
{
    const auto total = blocks.getNumSamples();
    // 1200 samples at 512 a feed go as 512, 512 and 176. An empty buffer makes the piece 0 too,
    // but then the loop does not run.
    const auto piece = feedSamples > 0 ? feedSamples : total;

    for (int start = 0; start < total; start += piece)
    {
        const auto length = std::min (piece, total - start);
        // Refers to the samples without copying them; the cast is there because this constructor
        // takes non-const pointers.
        const juce::AudioBuffer<float> view (const_cast<float* const*> (blocks.getArrayOfReadPointers()),
                                             blocks.getNumChannels(),
                                             start,
                                             length);

        if (! encoding->write (*writer, view, length))
            throw Failure { "cannot write " + printedName (target) + " (is the disk full?)" };
    }
}

void FormatWriterSink::commit()
{
    writer.reset(); // flushes and closes the file before it is renamed

    // Read after the reset, so that a failure in the last flush counts as well.
    if (*fileFailure)
        throw Failure { "cannot write " + printedName (target) + " (is the disk full?)" };

    // Works on the closed file and before the rename, so a failure here leaves the target
    // untouched.
    if (auto result = encoding->finish (temporary.getFile()); result.failed())
        throw Failure { result.getErrorMessage() };

    if (! temporary.overwriteTargetFileWithTemporary())
        throw Failure { "cannot write " + printedName (target) };
}

juce::String FormatWriterSink::describe() const
{
    return encoding->describe();
}

} // namespace quenvar::render
