#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quenvar::render
{
// A file output stream that hands its data to a thread of its own in large pieces, so that the
// encoder writing to it does not wait for the file system. Seeking (as writers do to finish a
// header) first waits for what was handed over. Unlike juce::FileOutputStream it never calls
// fsync, which held every render up for tens of milliseconds; like cp, sox and ffmpeg it
// leaves writing back to the operating system.
class BackgroundFileStream : public juce::OutputStream
{
public:
    explicit BackgroundFileStream (const juce::File& file);
    ~BackgroundFileStream() override;

    bool openedOk() const;

    bool write (const void* data, size_t numBytes) override;
    void flush() override;
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override;

    // Whether a write has failed, for whoever hands the stream to a writer that owns it: the
    // last pieces are written after the last call returned, and a failure there must not pass
    // unseen once the stream is gone.
    std::shared_ptr<const std::atomic<bool>> failure() const
    {
        return failed;
    }

private:
    void handOver();
    void waitUntilWritten();
    void writeInBackground();
    bool writeAll (const char* data, size_t numBytes);

    static constexpr size_t pieceBytes = 1 << 18;
    static constexpr size_t piecesInFlight = 4;

    int descriptor = -1;
    std::vector<char> current;
    size_t currentBytes = 0;
    juce::int64 position = 0;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<char>> pending;
    std::vector<std::vector<char>> spare;
    bool writing = false;
    std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>> (false);
    bool stopping = false;
    std::thread writer;
};

} // namespace quenvar::render
