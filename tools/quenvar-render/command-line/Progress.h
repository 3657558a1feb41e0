#pragma once

#include "base/Observer.h"
#include "base/StreamInfo.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace quenvar::render
{
// A one-line progress bar on standard error, redrawn in place. It stays silent when asked to,
// when standard error is not a terminal, and for files short enough to render in a blink.
// Without a length (a pipe, totalSeconds 0) it shows the seconds done instead of a bar.
class ProgressBar
{
public:
    ProgressBar (double totalSeconds, bool quiet);

    void update (double doneSeconds);
    // Clears the line, so that what follows starts on a clean line.
    void finish();

private:
    void draw (int permille);
    void drawSecondsDone (double doneSeconds);

    double totalSeconds;
    bool enabled;
    int drawnPermille = -1;
    juce::uint32 drawnAtMilliseconds = 0;
};

// Follows one file's audio with a ProgressBar.
std::unique_ptr<BlockObserver> makeProgressObserver (const StreamInfo& stream, bool quiet);

// One bar for a whole batch: files done, audio done, time left, on standard error while it is
// a terminal. Workers report to it from their threads; draw() is called by one thread.
class BatchProgressBar
{
public:
    BatchProgressBar (int numFiles, juce::int64 totalInputBytes, bool quiet);

    // Follows one file's audio, crediting its share of the input bytes as the blocks go by.
    std::unique_ptr<BlockObserver> fileObserver (juce::int64 inputBytes, const StreamInfo& stream);
    // Once a file is done or has failed.
    void fileFinished (juce::int64 inputBytes);

    void draw();
    // A line on standard output or error (stdout, stderr), on a line of its own below the bar.
    void printLine (std::FILE* stream, const juce::String& line);
    // Clears the bar.
    void finish();

private:
    class FileObserver;

    void clearLine();

    const int numFiles;
    const juce::int64 totalBytes;
    const bool enabled;
    const double startMilliseconds;
    std::atomic<int> filesDone { 0 };
    std::atomic<juce::int64> bytesDone { 0 };
    std::atomic<juce::int64> audioMillisecondsDone { 0 };
    std::mutex printing;
    bool drawn = false;
    juce::uint32 drawnAtMilliseconds = 0;
};

} // namespace quenvar::render
