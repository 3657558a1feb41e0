/*
 * Spools a finished file through a temporary and then pours it into a stream in pieces of up to 64
 * KiB.
 */
#include "output/SpooledOutput.h"

#include "base/DescriptorWrite.h"
#include "base/Failure.h"
#include "base/Interrupt.h"
#include "output/OutputFormats.h"

namespace quenvar::render
{
namespace
{
    constexpr int bytesPerPiece = 1 << 16;
} // namespace

SpooledOutput::SpooledOutput (const OutputTarget& target, const juce::String& extension)
    : stream (openAudioStream (target)),
      temporary (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quenvar" + extension),
                 juce::TemporaryFile::useHiddenFile)
{
}

// Opens the temporary by name with a reader of its own, so whatever wrote the file must have
// flushed it first.
void SpooledOutput::copyIntoStream()
{
    juce::FileInputStream finished (temporary.getFile());

    if (! finished.openedOk())
        throw Failure { "cannot read back " + temporary.getFile().getFullPathName() };

    juce::HeapBlock<char> piece (bytesPerPiece);

    for (;;)
    {
        throwIfInterrupted();
        const auto got = finished.read (piece.get(), bytesPerPiece);

        if (got <= 0)
            return;

        // Sends only what was read: 150000 bytes go as 65536, 65536 and 18928.
        if (! writeToDescriptor (stream->descriptor(), piece.get(), static_cast<size_t> (got)))
            throw Failure { "cannot write to " + stream->target().describe() + " (was it closed?)" };
    }
}

} // namespace quenvar::render
