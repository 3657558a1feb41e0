#include "audio-files/StandardStreams.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quenvar::render
{
namespace
{
    // poll() cannot wait for more bytes while some lie unread, but it does say when a pipe's
    // writer has closed.
    bool writerHasClosed (int descriptor)
    {
        pollfd watched { descriptor, POLLIN, 0 };
        return poll (&watched, 1, 0) > 0 && (watched.revents & POLLHUP) != 0;
    }
} // namespace

juce::MemoryBlock peekStandardInput (size_t numBytes)
{
    juce::MemoryBlock bytes (numBytes);
    struct stat status
    {
    };

    if (fstat (STDIN_FILENO, &status) != 0)
        return {};

    ssize_t got = 0;

    if (S_ISREG (status.st_mode))
    {
        got = pread (STDIN_FILENO, bytes.getData(), numBytes, lseek (STDIN_FILENO, 0, SEEK_CUR));
    }
    else if (S_ISFIFO (status.st_mode))
    {
        // tee() copies from the front of a pipe without consuming. The first call waits for the
        // writer; a writer that starts with fewer bytes gets a second to write the rest, unless
        // it has closed its end, when what the pipe holds is all there will be.
        int copy[2];

        if (pipe (copy) != 0)
            return {};

        for (int attempt = 0; attempt < 1000; ++attempt)
        {
            const auto writerGone = writerHasClosed (STDIN_FILENO);
            got = tee (STDIN_FILENO, copy[1], numBytes, 0);

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0 || static_cast<size_t> (got) >= numBytes || writerGone || attempt == 999)
                break;

            // Not all there yet: empty the copy and look again.
            if (read (copy[0], bytes.getData(), static_cast<size_t> (got)) != got)
                break;

            usleep (1000);
        }

        got = got > 0 ? read (copy[0], bytes.getData(), static_cast<size_t> (got)) : got;
        close (copy[0]);
        close (copy[1]);
    }

    bytes.setSize (got > 0 ? static_cast<size_t> (got) : 0);
    return bytes;
}

} // namespace quenvar::render
