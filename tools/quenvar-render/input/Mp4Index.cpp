#include "input/Mp4Index.h"

#include <cstdint>
#include <cstring>

namespace quenvar::render
{
namespace
{
    std::uint64_t bigEndian (const unsigned char* bytes, int numBytes)
    {
        std::uint64_t value = 0;

        for (int i = 0; i < numBytes; ++i)
            value = (value << 8) | bytes[i];

        return value;
    }
} // namespace

bool mp4IndexFollowsAudio (const void* start, size_t numBytes)
{
    const auto* bytes = static_cast<const unsigned char*> (start);

    if (numBytes < 8 || std::memcmp (bytes + 4, "ftyp", 4) != 0)
        return false;

    // Each top-level box: a 32-bit size (1: a 64-bit one follows the type; 0: to the end), a type.
    for (std::uint64_t position = 0; position + 8 <= numBytes;)
    {
        const auto* box = bytes + position;
        auto size = bigEndian (box, 4);

        if (std::memcmp (box + 4, "mdat", 4) == 0)
            return true;

        if (std::memcmp (box + 4, "moov", 4) == 0)
            return false;

        if (size == 1 && position + 16 <= numBytes)
            size = bigEndian (box + 8, 8);

        // A box past the bytes looked at: what follows it cannot be told.
        if (size < 8 || size > numBytes - position)
            return false;

        position += size;
    }

    return false;
}

} // namespace quenvar::render
