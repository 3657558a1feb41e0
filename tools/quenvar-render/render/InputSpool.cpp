/*
 * Keeps the input as raw interleaved floats in a temporary file, so that it can be read again from
 * either end. Blocks come in through observe(), finishWriting() closes the file, and only then can
 * readForwards() and readBackwards() hand out readers, which take their length from the frames
 * counted while writing. Each reader opens the file for itself and keeps its own position, so one
 * does not disturb another. The temporary file goes with the spool, so readers should not outlive
 * it.
 */
#include "render/InputSpool.h"

#include "base/Failure.h"

namespace quenvar::render
{
namespace
{
    // Reads the spool in runs of this many frames, whichever way it goes.
    constexpr int framesPerRead = 32768;

    // Serves blocks of whatever size from a buffered run of frames: read() drains the buffer and
    // refill() loads the next run. Going backwards, the runs are taken from the end of the file
    // and copyOut() turns the frames round within each.
    class SpoolReader : public BlockSource
    {
    public:
        SpoolReader (const juce::File& file, const StreamInfo& streamInfo, juce::int64 lengthInSamples, bool backwards)
            : stream (streamInfo),
              input (file),
              length (lengthInSamples),
              reversed (backwards),
              position (backwards ? lengthInSamples : 0)
        {
            if (! input.openedOk())
                throw Failure { "cannot read back the spooled input " + file.getFullPathName() };
        }

        const StreamInfo& info() const override
        {
            return stream;
        }

        int read (juce::AudioBuffer<float>& block) override
        {
            int filled = 0;

            while (filled < block.getNumSamples())
            {
                // Both counts start at 0, so the first call loads a run. At the end of the spool
                // the block stays partly filled, and the call after that returns 0.
                if (bufferedFrames == used && ! refill())
                    break;

                // A block may straddle two runs: with blocks of 1000, the 33rd takes the last 768
                // frames of the first run and 232 of the next.
                const auto count = std::min (block.getNumSamples() - filled, bufferedFrames - used);
                copyOut (block, filled, count);
                filled += count;
                used += count;
            }

            return filled;
        }

    private:
        // Loads the next run and moves position past it, or returns false when no frames remain.
        // For 100000 frames read backwards, the runs start at 67232, 34464, 1696 and 0, the last
        // one holding just 1696 frames.
        bool refill()
        {
            const auto remaining = reversed ? position : length - position;
            const auto count = static_cast<int> (std::min<juce::int64> (framesPerRead, remaining));

            if (count == 0)
                return false;

            // The run is read in file order even when going backwards, so one seek and one read
            // serve it.
            const auto from = reversed ? position - count : position;
            const auto channels = stream.numChannels;
            buffer.resize (static_cast<size_t> (count * channels));
            const auto bytes = static_cast<int> (buffer.size() * sizeof (float));

            // The byte offset is worked out in 64 bits, as a long spool can pass what an int
            // holds. Stereo frame 67232 lies at byte 537856. A short read counts as a failure,
            // since the length is known.
            if (! input.setPosition (from * channels * static_cast<juce::int64> (sizeof (float))) ||
                input.read (buffer.data(), bytes) != bytes)
                throw Failure { "cannot read back the spooled input " + input.getFile().getFullPathName() };

            position = reversed ? from : from + count;
            bufferedFrames = count;
            used = 0;
            return true;
        }

        // Frames from the buffer into the block, the last first when going backwards.
        void copyOut (juce::AudioBuffer<float>& block, int at, int count)
        {
            const auto channels = stream.numChannels;

            for (int channel = 0; channel < channels; ++channel)
            {
                auto* out = block.getWritePointer (channel, at);

                for (int i = 0; i < count; ++i)
                {
                    // Backwards, with 4 frames buffered and 1 used, the next is frame 2. Only the
                    // frames are reversed; the channels within each keep their order.
                    const auto frame = reversed ? bufferedFrames - 1 - (used + i) : used + i;
                    out[i] = buffer[static_cast<size_t> (frame * channels + channel)];
                }
            }
        }

        StreamInfo stream;
        juce::FileInputStream input;
        juce::int64 length;
        bool reversed;
        juce::int64 position; // where the next run starts (forwards) or ends (backwards)
        std::vector<float> buffer;
        int bufferedFrames = 0;
        // Frames of the buffer already handed out; the run is spent when this equals
        // bufferedFrames.
        int used = 0;
    };
} // namespace

// The writer gathers up to 1 MiB before it goes to disk, so a write error may show only at a later
// write or at the flush.
InputSpool::InputSpool (const juce::File& beside, const StreamInfo& streamInfo)
    : stream (streamInfo),
      file (beside, juce::TemporaryFile::useHiddenFile),
      writer (std::make_unique<juce::FileOutputStream> (file.getFile(), 1 << 20))
{
    if (! writer->openedOk())
        throw Failure { "cannot make a temporary file beside " + beside.getFullPathName() +
                        " for the look-ahead ride: " + writer->getStatus().getErrorMessage() };
}

// Spools the first buffer only, the pass's input. Its channel count must be that of the stream
// info, by which the readers step from frame to frame.
void InputSpool::observe (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>&)
{
    const auto channels = input.getNumChannels();
    const auto frames = input.getNumSamples();
    interleaved.resize (static_cast<size_t> (frames * channels));

    for (int channel = 0; channel < channels; ++channel)
    {
        const auto* in = input.getReadPointer (channel);

        for (int i = 0; i < frames; ++i)
            interleaved[static_cast<size_t> (i * channels + channel)] = in[i];
    }

    if (! writer->write (interleaved.data(), interleaved.size() * sizeof (float)))
        throw Failure { "cannot write the temporary file " + file.getFile().getFullPathName() +
                        " for the look-ahead ride (is the disk full?)" };

    // Counted in frames, not floats: a stereo block of 512 adds 512.
    samplesWritten += frames;
}

void InputSpool::finishWriting()
{
    // Pushes out what is still buffered before the status is checked, as the last bytes may be the
    // ones that fail.
    writer->flush();

    if (writer->getStatus().failed())
        throw Failure { "cannot write the temporary file " + file.getFile().getFullPathName() +
                        " for the look-ahead ride (is the disk full?)" };

    // Closes the file before a reader opens it. No block may be observed after this, as the writer
    // is gone.
    writer.reset();
}

std::unique_ptr<BlockSource> InputSpool::readForwards() const
{
    return std::make_unique<SpoolReader> (file.getFile(), stream, samplesWritten, false);
}

std::unique_ptr<BlockSource> InputSpool::readBackwards() const
{
    return std::make_unique<SpoolReader> (file.getFile(), stream, samplesWritten, true);
}

} // namespace quenvar::render
