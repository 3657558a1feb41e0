#pragma once

#include "output/OutputTarget.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace quenvar::render
{
// An output for a stream (standard output, a pipe, a device) written first as a file, a hidden
// temporary in $TMPDIR, so that it can be read back and written again as a file can, and then
// copied into the stream whole. The stream is opened at once, so that a terminal is refused
// before any work; the temporary file goes when this is destroyed, copied or not, an
// interruption included.
class SpooledOutput
{
public:
    // The file takes the extension (".mp3"), by which it is read back. Throws Failure.
    SpooledOutput (const OutputTarget& target, const juce::String& extension);

    SpooledOutput (const SpooledOutput&) = delete;
    SpooledOutput& operator= (const SpooledOutput&) = delete;

    juce::File file() const
    {
        return temporary.getFile();
    }

    // The finished file into the stream, a piece at a time, so that memory stays flat. Throws
    // Failure when the stream takes no more, Interrupted between two pieces.
    void copyIntoStream();

private:
    std::unique_ptr<StreamedOutput> stream;
    juce::TemporaryFile temporary;
};

} // namespace quenvar::render
