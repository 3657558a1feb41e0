#include "audio-files/StandardInputGuard.h"

#include "audio-files/JuceChunkGuard.h"
#include "audio-files/StandardStreams.h"
#include "base/DescriptorWrite.h"
#include "base/Failure.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace quenvar::render
{
namespace
{
    // Far more than the metadata in front of any real file's samples; a chunk that runs past it
    // counts as running past the end.
    constexpr size_t mostHeadBytes = size_t { 4 } << 20;

    size_t readFully (int descriptor, char* destination, size_t count)
    {
        size_t total = 0;

        while (total < count)
        {
            const auto got = read (descriptor, destination + total, count - total);

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0)
                break;

            total += static_cast<size_t> (got);
        }

        return total;
    }

    // A pipe's chunks up to the header of its data (WAV) or sound (AIFF) chunk, taken from it.
    juce::MemoryBlock readHeadOfPipe (bool bigEndianSizes)
    {
        juce::MemoryBlock head;

        const auto holds = [&head] (juce::int64 end)
        {
            const auto wanted = static_cast<size_t> (std::min<juce::int64> (end, mostHeadBytes));

            if (head.getSize() < wanted)
            {
                const auto had = head.getSize();
                head.setSize (wanted);
                head.setSize (had + readFully (STDIN_FILENO, static_cast<char*> (head.getData()) + had, wanted - had));
            }

            return head.getSize() >= static_cast<size_t> (end);
        };

        for (juce::int64 position = 12; holds (position + 8);)
        {
            const auto* header = static_cast<const char*> (head.getData()) + position;

            if (std::memcmp (header, "data", 4) == 0 || std::memcmp (header, "SSND", 4) == 0)
                break;

            const juce::int64 size = bigEndianSizes ? juce::ByteOrder::bigEndianInt (header + 4)
                                                    : juce::ByteOrder::littleEndianInt (header + 4);
            position += 8 + size + (size & 1);
        }

        return head;
    }

    // A regular file from standard input's position, read without moving it.
    class StandardInputFile : public juce::InputStream
    {
    public:
        StandardInputFile() : start (lseek (STDIN_FILENO, 0, SEEK_CUR))
        {
            struct stat status
            {
            };
            length = fstat (STDIN_FILENO, &status) == 0 ? std::max<juce::int64> (0, status.st_size - start) : 0;
        }

        juce::int64 getTotalLength() override
        {
            return length;
        }

        bool isExhausted() override
        {
            return position >= length;
        }

        juce::int64 getPosition() override
        {
            return position;
        }

        bool setPosition (juce::int64 newPosition) override
        {
            position = std::clamp<juce::int64> (newPosition, 0, length);
            return true;
        }

        int read (void* destination, int maxBytesToRead) override
        {
            const auto got = std::max<ssize_t> (
                0, pread (STDIN_FILENO, destination, static_cast<size_t> (maxBytesToRead), start + position));
            position += got;
            return static_cast<int> (got);
        }

    private:
        const juce::int64 start;
        juce::int64 length = 0;
        juce::int64 position = 0;
    };

    // Writes the guarded bytes, and then (from a pipe) the rest of standard input, into a new
    // pipe, whose read end it returns. The thread is left to end with the input or when the
    // reader closes its end; it takes no signals, which stay the main thread's.
    int relay (std::unique_ptr<juce::InputStream> guarded, bool thenRestOfStandardInput)
    {
        int ends[2];

        if (pipe (ends) != 0)
            throw Failure { "cannot read standard input: " + juce::String (std::strerror (errno)) };

        sigset_t all, previous;
        sigfillset (&all);
        pthread_sigmask (SIG_BLOCK, &all, &previous);

        std::thread (
            [input = std::move (guarded), thenRestOfStandardInput, out = ends[1]]
            {
                char buffer[1 << 16];
                auto open = true;

                for (int got; open && (got = input->read (buffer, static_cast<int> (sizeof (buffer)))) > 0;)
                    open = writeToDescriptor (out, buffer, static_cast<size_t> (got));

                for (size_t got; open && thenRestOfStandardInput && (got = readFully (STDIN_FILENO, buffer, sizeof (buffer))) > 0;)
                    open = writeToDescriptor (out, buffer, got);

                close (out);
            })
            .detach();

        pthread_sigmask (SIG_SETMASK, &previous, nullptr);
        return ends[0];
    }
} // namespace

int guardedStandardInput (const juce::MemoryBlock& start)
{
    juce::MemoryInputStream startStream (start, false);

    if (! screenChunksForJuce (startStream).isWaveOrAiff)
        return STDIN_FILENO;

    const auto bigEndianSizes = std::memcmp (start.getData(), "FORM", 4) == 0;
    struct stat status
    {
    };
    const auto isFile = fstat (STDIN_FILENO, &status) == 0 && S_ISREG (status.st_mode);

    std::unique_ptr<juce::InputStream> input;

    if (isFile)
        input = std::make_unique<StandardInputFile>();
    else
        input = std::make_unique<juce::MemoryInputStream> (readHeadOfPipe (bigEndianSizes), true);

    auto screening = screenChunksForJuce (*input);

    if (screening.refusal.isNotEmpty())
        throw Failure { "standard input " + screening.refusal };

    // libsndfile reads the chunks the tool takes nothing from through JUCE (INFO is where it
    // finds the tags), so only the damaged ones are hidden from it.
    if (isFile && screening.damagedChunks.empty())
        return STDIN_FILENO;

    return relay (withChunksHidden (std::move (input), std::move (screening.damagedChunks)), ! isFile);
}

} // namespace quenvar::render
