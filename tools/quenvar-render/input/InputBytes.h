#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>

#include <sys/types.h>

struct AVIOContext;

namespace quenvar::render
{
// The bytes an input's demuxer reads, through an AVIOContext of their own: libavformat never
// opens a path itself. A read waiting for a pipe ends as soon as SIGINT or SIGTERM arrive.
class InputBytes
{
public:
    virtual ~InputBytes();

    InputBytes (const InputBytes&) = delete;
    InputBytes& operator= (const InputBytes&) = delete;

    AVIOContext* context() const
    {
        return avio;
    }

protected:
    explicit InputBytes (bool seekable);

    // As AVIOContext's callbacks: the bytes read, else AVERROR_EOF or another error code.
    virtual int readInto (std::uint8_t* destination, int numBytes) = 0;
    virtual std::int64_t seekTo (std::int64_t offset, int whence);

private:
    static int readBytes (void* self, std::uint8_t* destination, int numBytes);
    static std::int64_t seekBytes (void* self, std::int64_t offset, int whence);

    AVIOContext* avio = nullptr;
};

// A file, or audio held in memory: seekable where the stream is.
std::unique_ptr<InputBytes> bytesOf (std::unique_ptr<juce::InputStream> stream);

// A descriptor read from where it stands (standard input): never rewound where it is a pipe,
// seekable where it is a file.
class DescriptorBytes : public InputBytes
{
public:
    explicit DescriptorBytes (int descriptorToRead);

    // The first bytes (fewer where the input ends first), read ahead and still given to the
    // demuxer: what a pipe holds cannot be looked at twice.
    const juce::MemoryBlock& start (size_t numBytes);

    bool isSeekable() const
    {
        return origin.has_value();
    }

private:
    DescriptorBytes (int descriptorToRead, std::optional<off_t> fileOffset);

    int readInto (std::uint8_t* destination, int numBytes) override;
    std::int64_t seekTo (std::int64_t offset, int whence) override;
    int readFromDescriptor (std::uint8_t* destination, int numBytes);

    int descriptor;
    std::optional<off_t> origin; // where a file stood when it was handed over
    juce::MemoryBlock readAhead;
    size_t readAheadGiven = 0;
};

} // namespace quenvar::render
