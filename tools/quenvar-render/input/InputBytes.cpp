#include "input/InputBytes.h"

#include "base/Interrupt.h"

extern "C"
{
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quenvar::render
{
namespace
{
    constexpr int bufferBytes = 1 << 16;

    // How long a read waits for a pipe before it looks for an interruption again.
    constexpr int interruptCheckMilliseconds = 100;

    class StreamBytes : public InputBytes
    {
    public:
        explicit StreamBytes (std::unique_ptr<juce::InputStream> streamToRead)
            : InputBytes (streamToRead->getTotalLength() >= 0), stream (std::move (streamToRead))
        {
        }

    private:
        int readInto (std::uint8_t* destination, int numBytes) override
        {
            const auto numRead = stream->read (destination, numBytes);
            return numRead > 0 ? numRead : AVERROR_EOF;
        }

        std::int64_t seekTo (std::int64_t offset, int whence) override
        {
            const auto length = stream->getTotalLength();

            // One of unknown length is read front to back, as a pipe is.
            if (length < 0)
                return InputBytes::seekTo (offset, whence);

            if (whence == AVSEEK_SIZE)
                return length;

            const auto base = whence == SEEK_CUR ? stream->getPosition() : whence == SEEK_END ? length : 0;
            const auto target = base + offset;

            if (target < 0 || target > length || ! stream->setPosition (target))
                return AVERROR (EINVAL);

            return target;
        }

        std::unique_ptr<juce::InputStream> stream;
    };
} // namespace

InputBytes::InputBytes (bool seekable)
{
    auto* buffer = static_cast<unsigned char*> (av_malloc (bufferBytes));
    avio =
        buffer == nullptr ? nullptr : avio_alloc_context (buffer, bufferBytes, 0, this, readBytes, nullptr, seekBytes);

    if (avio == nullptr)
    {
        av_free (buffer);
        throw std::bad_alloc();
    }

    avio->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
}

InputBytes::~InputBytes()
{
    // The demuxer may have replaced the buffer with one of its own: free whichever it is.
    av_freep (&avio->buffer);
    avio_context_free (&avio);
}

// A pipe's size is unknown, which libavformat takes 0 for. Where asking fails, its MP3 demuxer
// takes the stream for files joined after the first one's header and forgets the header's
// frame count, and with it where the encoder's padding starts.
std::int64_t InputBytes::seekTo (std::int64_t, int whence)
{
    return whence == AVSEEK_SIZE ? 0 : AVERROR (ESPIPE);
}

int InputBytes::readBytes (void* self, std::uint8_t* destination, int numBytes)
{
    if (pendingInterrupt() != 0)
        return AVERROR_EXIT;

    return static_cast<InputBytes*> (self)->readInto (destination, numBytes);
}

std::int64_t InputBytes::seekBytes (void* self, std::int64_t offset, int whence)
{
    return static_cast<InputBytes*> (self)->seekTo (offset, whence & ~AVSEEK_FORCE);
}

std::unique_ptr<InputBytes> bytesOf (std::unique_ptr<juce::InputStream> stream)
{
    return std::make_unique<StreamBytes> (std::move (stream));
}

namespace
{
    // Where a descriptor is a file (standard input redirected from one), and so can seek.
    std::optional<off_t> fileOffsetOf (int descriptor)
    {
        struct stat status
        {
        };

        if (fstat (descriptor, &status) != 0 || ! S_ISREG (status.st_mode))
            return std::nullopt;

        const auto offset = lseek (descriptor, 0, SEEK_CUR);
        return offset < 0 ? std::nullopt : std::optional<off_t> (offset);
    }
} // namespace

DescriptorBytes::DescriptorBytes (int descriptorToRead)
    : DescriptorBytes (descriptorToRead, fileOffsetOf (descriptorToRead))
{
}

DescriptorBytes::DescriptorBytes (int descriptorToRead, std::optional<off_t> fileOffset)
    : InputBytes (fileOffset.has_value()), descriptor (descriptorToRead), origin (fileOffset)
{
}

std::int64_t DescriptorBytes::seekTo (std::int64_t offset, int whence)
{
    if (! origin.has_value())
        return InputBytes::seekTo (offset, whence);

    struct stat status
    {
    };

    if (whence == AVSEEK_SIZE)
        return fstat (descriptor, &status) == 0 ? status.st_size - *origin : AVERROR (EIO);

    const auto moved =
        whence == SEEK_SET ? lseek (descriptor, *origin + offset, SEEK_SET) : lseek (descriptor, offset, whence);
    return moved < 0 ? AVERROR (errno) : moved - *origin;
}

const juce::MemoryBlock& DescriptorBytes::start (size_t numBytes)
{
    // A file is looked at where it stands, and read again from there.
    if (origin.has_value() && readAhead.isEmpty())
    {
        readAhead.setSize (numBytes);
        const auto numRead = pread (descriptor, readAhead.getData(), numBytes, *origin);
        readAhead.setSize (static_cast<size_t> (std::max<ssize_t> (numRead, 0)));
        readAheadGiven = readAhead.getSize();
        return readAhead;
    }

    while (readAhead.getSize() < numBytes)
    {
        std::uint8_t chunk[4096];
        const auto wanted = static_cast<int> (std::min (sizeof (chunk), numBytes - readAhead.getSize()));
        const auto numRead = readFromDescriptor (chunk, wanted);

        if (numRead <= 0)
            break;

        readAhead.append (chunk, static_cast<size_t> (numRead));
    }

    return readAhead;
}

int DescriptorBytes::readInto (std::uint8_t* destination, int numBytes)
{
    if (readAheadGiven < readAhead.getSize())
    {
        const auto numGiven = std::min (static_cast<size_t> (numBytes), readAhead.getSize() - readAheadGiven);
        std::memcpy (destination, static_cast<const char*> (readAhead.getData()) + readAheadGiven, numGiven);
        readAheadGiven += numGiven;
        return static_cast<int> (numGiven);
    }

    return readFromDescriptor (destination, numBytes);
}

int DescriptorBytes::readFromDescriptor (std::uint8_t* destination, int numBytes)
{
    for (;;)
    {
        if (pendingInterrupt() != 0)
            return AVERROR_EXIT;

        // A signal ends the wait early (EINTR): the loop then looks for an interruption first.
        pollfd waiting { descriptor, POLLIN, 0 };
        const auto ready = poll (&waiting, 1, interruptCheckMilliseconds);

        if (ready < 0 && errno != EINTR)
            return AVERROR (errno);

        if (ready <= 0)
            continue;

        const auto numRead = ::read (descriptor, destination, static_cast<size_t> (numBytes));

        if (numRead > 0)
            return static_cast<int> (numRead);

        if (numRead == 0)
            return AVERROR_EOF;

        if (errno != EINTR && errno != EAGAIN)
            return AVERROR (errno);
    }
}

} // namespace quenvar::render
