#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace quenvar::render
{
// Writes every byte to a file descriptor, going on where a signal or a full pipe buffer cut a
// write short; false once the descriptor takes no more (a full disk, a closed pipe).
inline bool writeToDescriptor (int descriptor, const char* data, size_t numBytes)
{
    while (numBytes > 0)
    {
        const auto written = ::write (descriptor, data, numBytes);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return false;

        data += written;
        numBytes -= static_cast<size_t> (written);
    }

    return true;
}

} // namespace quenvar::render
