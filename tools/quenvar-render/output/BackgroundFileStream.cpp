/*
 * Gathers written bytes into 256 KiB pieces and passes full ones through a queue to one thread,
 * which writes them in order and returns their buffers for reuse. The mutex guards the queue, the
 * spare buffers and the writing and stopping flags; the piece being filled and the position belong
 * to the calling side, so calls must not overlap.
 */
#include "output/BackgroundFileStream.h"

#include "base/DescriptorWrite.h"

#include <fcntl.h>
#include <unistd.h>

namespace quenvar::render
{
// The thread is the last member declared, so it starts after the state it uses exists.
BackgroundFileStream::BackgroundFileStream (const juce::File& target)
    : descriptor (::open (target.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)),
      current (pieceBytes),
      writer ([this] { writeInBackground(); })
{
}

BackgroundFileStream::~BackgroundFileStream()
{
    flush();

    {
        const std::lock_guard lock (mutex);
        stopping = true;
    }

    changed.notify_all();
    writer.join();

    if (descriptor >= 0)
        ::close (descriptor);
}

bool BackgroundFileStream::openedOk() const
{
    return descriptor >= 0;
}

bool BackgroundFileStream::write (const void* data, size_t numBytes)
{
    auto* bytes = static_cast<const char*> (data);

    while (numBytes > 0)
    {
        const auto taken = std::min (numBytes, pieceBytes - currentBytes);
        std::memcpy (current.data() + currentBytes, bytes, taken);
        currentBytes += taken;
        bytes += taken;
        numBytes -= taken;
        position += static_cast<juce::int64> (taken);

        if (currentBytes == pieceBytes)
            handOver();
    }

    return ! *failed;
}

void BackgroundFileStream::flush()
{
    waitUntilWritten();
}

bool BackgroundFileStream::setPosition (juce::int64 newPosition)
{
    waitUntilWritten();
    position = newPosition;
    return ::lseek (descriptor, static_cast<off_t> (newPosition), SEEK_SET) == static_cast<off_t> (newPosition);
}

juce::int64 BackgroundFileStream::getPosition()
{
    return position;
}

void BackgroundFileStream::handOver()
{
    if (currentBytes == 0)
        return;

    std::unique_lock lock (mutex);
    // At four queued pieces the caller waits here, which bounds memory; a failure also ends the
    // wait.
    changed.wait (lock, [this] { return pending.size() < piecesInFlight || *failed; });

    // A piece handed over early, by a flush or seek, is cut to the bytes it holds.
    current.resize (currentBytes);
    pending.push_back (std::move (current));
    current.clear();

    if (! spare.empty())
    {
        current = std::move (spare.back());
        spare.pop_back();
    }

    current.resize (pieceBytes);
    currentBytes = 0;
    lock.unlock();
    changed.notify_all();
}

void BackgroundFileStream::waitUntilWritten()
{
    handOver();
    std::unique_lock lock (mutex);
    // An empty queue is not enough: the piece last taken from it may still be being written.
    changed.wait (lock, [this] { return (pending.empty() && ! writing) || *failed; });
}

void BackgroundFileStream::writeInBackground()
{
    std::unique_lock lock (mutex);

    for (;;)
    {
        changed.wait (lock, [this] { return stopping || ! pending.empty(); });

        // Reached with an empty queue only when stopping, so queued pieces are written before the
        // thread ends.
        if (pending.empty())
            return;

        auto piece = std::move (pending.front());
        pending.pop_front();
        writing = true;
        // Unlocked during the write, so that the caller can go on queueing.
        lock.unlock();

        const auto written = writeAll (piece.data(), piece.size());

        lock.lock();
        writing = false;
        if (! written)
            *failed = true;
        spare.push_back (std::move (piece));
        changed.notify_all();
    }
}

bool BackgroundFileStream::writeAll (const char* data, size_t numBytes)
{
    return writeToDescriptor (descriptor, data, numBytes);
}

} // namespace quenvar::render
