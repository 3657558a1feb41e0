/*
 * Draws progress on standard error while audio renders, fed by observers that are handed the audio
 * block by block. For one file, the observer turns its running sample count into seconds and
 * passes them to a ProgressBar it owns. For a batch, file observers on the worker threads add to
 * atomic counters in one shared BatchProgressBar, and draw() turns those into a line. A file
 * observer's byte credit is provisional: its destructor withdraws it, and fileFinished adds the
 * full size. A mutex keeps the batch's bar and its printed lines from mixing.
 */
#include "command-line/Progress.h"

#include <unistd.h>

namespace quenvar::render
{
namespace
{
    class ProgressObserver : public BlockObserver
    {
    public:
        ProgressObserver (const StreamInfo& stream, bool quiet)
            : sampleRateHz (stream.sampleRateHz),
              bar (stream.lengthKnown() ? static_cast<double> (stream.lengthInSamples) / sampleRateHz : 0.0, quiet)
        {
        }

        // Runs during exception unwinding too, so a render that fails part-way leaves no
        // half-drawn bar in front of the error message.
        ~ProgressObserver() override
        {
            bar.finish();
        }

        void observe (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>&) override
        {
            samplesDone += input.getNumSamples();
            bar.update (static_cast<double> (samplesDone) / sampleRateHz);
        }

    private:
        // Has to stay declared before bar: members are initialised in declaration order, and bar's
        // initialiser divides by this rate.
        double sampleRateHz;
        ProgressBar bar;
        juce::int64 samplesDone = 0;
    };
} // namespace

std::unique_ptr<BlockObserver> makeProgressObserver (const StreamInfo& stream, bool quiet)
{
    return std::make_unique<ProgressObserver> (stream, quiet);
}

namespace
{
    constexpr double shortestFileWithProgressSeconds = 5.0;
    constexpr int barWidth = 40;
    constexpr juce::uint32 redrawIntervalMilliseconds = 100;
} // namespace

// A total of 0 means the length is unknown, so the bar stays enabled for it; a known length of
// exactly 5 s or less disables it.
ProgressBar::ProgressBar (double totalSecondsOfAudio, bool quiet)
    : totalSeconds (totalSecondsOfAudio),
      enabled (! quiet && isatty (STDERR_FILENO) != 0 &&
               (totalSecondsOfAudio <= 0.0 || totalSecondsOfAudio > shortestFileWithProgressSeconds))
{
}

void ProgressBar::update (double doneSeconds)
{
    if (! enabled)
        return;

    if (totalSeconds <= 0.0)
    {
        drawSecondsDone (doneSeconds);
        return;
    }

    // Clamped because the audio may run past the stated length: 45 s of 60 s gives 750, and 61 s
    // of 60 s gives 1000 rather than 1016.
    const auto permille = juce::jlimit (0, 1000, static_cast<int> (1000.0 * doneSeconds / totalSeconds));
    const auto now = juce::Time::getMillisecondCounter();

    // Reaching 1000 skips the interval, so the full bar shows even right after another redraw. The
    // unsigned difference stays right when the millisecond counter wraps.
    if (permille != drawnPermille && (permille == 1000 || now - drawnAtMilliseconds >= redrawIntervalMilliseconds))
    {
        drawnAtMilliseconds = now;
        draw (permille);
    }
}

void ProgressBar::draw (int permille)
{
    drawnPermille = permille;
    // Integer division rounds down: 740 permille fills 29 of the 40 cells, and only 1000 fills
    // them all.
    const auto filled = permille * barWidth / 1000;
    const auto doneSeconds = totalSeconds * permille / 1000.0;

    std::fprintf (stderr,
                  "\r[%s%s] %5.1f%%  %.1f / %.1f s",
                  juce::String::repeatedString ("#", filled).toRawUTF8(),
                  juce::String::repeatedString ("-", barWidth - filled).toRawUTF8(),
                  permille / 10.0,
                  doneSeconds,
                  totalSeconds);
    std::fflush (stderr);
}

void ProgressBar::drawSecondsDone (double doneSeconds)
{
    const auto now = juce::Time::getMillisecondCounter();

    // Until something is drawn, drawnPermille is -1, which lets the first call through without
    // waiting for the interval.
    if (drawnPermille >= 0 && now - drawnAtMilliseconds < redrawIntervalMilliseconds)
        return;

    drawnAtMilliseconds = now;
    drawnPermille = 0; // something is on the line for finish() to clear
    std::fprintf (stderr, "\r%.1f s done", doneSeconds);
    std::fflush (stderr);
}

void ProgressBar::finish()
{
    if (enabled && drawnPermille >= 0)
    {
        std::fprintf (stderr, "\r\033[K");
        std::fflush (stderr);
    }
}

class BatchProgressBar::FileObserver : public BlockObserver
{
public:
    FileObserver (BatchProgressBar& batchBar, juce::int64 inputBytes, const StreamInfo& stream)
        : bar (batchBar),
          fileBytes (inputBytes),
          sampleRateHz (stream.sampleRateHz),
          lengthInSamples (stream.lengthKnown() ? stream.lengthInSamples : 0)
    {
    }

    // The file's whole share is credited by fileFinished; the audio as far as it went, here.
    ~FileObserver() override
    {
        // Withdraws the partial credit so that fileFinished doesn't count those bytes twice; a
        // file that failed half-way balances the same way.
        bar.bytesDone -= credited;
        creditAudio();
    }

    void observe (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>&) override
    {
        samplesDone += input.getNumSamples();

        // Every worker credits the one bar: a block at a time, they queued for its counters.
        if (samplesDone - samplesCredited < creditEverySamples)
            return;

        samplesCredited = samplesDone;

        if (lengthInSamples > 0)
        {
            // The share is worked out from the running total and only its growth is added, so
            // rounding never accumulates. For 400000 bytes and 131072 samples, the first 32768
            // samples credit 100000; at 65536 the share is 200000 and another 100000 is added.
            const auto share = fileBytes * std::min (samplesDone, lengthInSamples) / lengthInSamples;
            bar.bytesDone += share - credited;
            credited = share;
        }

        creditAudio();
    }

private:
    void creditAudio()
    {
        // At 44100 Hz, 32768 samples make 743 ms and 65536 make 1486, so the second call adds 743.
        const auto audioMilliseconds =
            static_cast<juce::int64> (1000.0 * static_cast<double> (samplesDone) / sampleRateHz);
        bar.audioMillisecondsDone += audioMilliseconds - audioCredited;
        audioCredited = audioMilliseconds;
    }

    static constexpr juce::int64 creditEverySamples = 32768; // well under a redraw's worth of rendering

    BatchProgressBar& bar;
    const juce::int64 fileBytes;
    const double sampleRateHz;
    const juce::int64 lengthInSamples;
    juce::int64 samplesDone = 0;
    juce::int64 samplesCredited = 0;
    juce::int64 credited = 0;
    juce::int64 audioCredited = 0;
};

// The total is at least 1 byte, so that draw() never divides by zero when the inputs are empty or
// their sizes add up to 0.
BatchProgressBar::BatchProgressBar (int files, juce::int64 totalInputBytes, bool quiet)
    : numFiles (files),
      totalBytes (std::max<juce::int64> (1, totalInputBytes)),
      enabled (! quiet && isatty (STDERR_FILENO) != 0),
      startMilliseconds (juce::Time::getMillisecondCounterHiRes())
{
}

// The observer keeps a reference to this bar, so the bar must outlive it.
std::unique_ptr<BlockObserver> BatchProgressBar::fileObserver (juce::int64 inputBytes, const StreamInfo& stream)
{
    return std::make_unique<FileObserver> (*this, inputBytes, stream);
}

void BatchProgressBar::fileFinished (juce::int64 inputBytes)
{
    bytesDone += inputBytes;
    ++filesDone;
}

void BatchProgressBar::draw()
{
    const auto now = juce::Time::getMillisecondCounter();

    if (! enabled || now - drawnAtMilliseconds < redrawIntervalMilliseconds)
        return;

    drawnAtMilliseconds = now;
    const auto fraction =
        juce::jlimit (0.0, 1.0, static_cast<double> (bytesDone.load()) / static_cast<double> (totalBytes));
    const auto filled = static_cast<int> (fraction * barWidth);
    const auto elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - startMilliseconds) * 0.001;
    // Assumes the remaining bytes go at the average pace so far: a quarter done after 30 s gives
    // 30 * 0.75 / 0.25 = 90 s left. With nothing credited there is no pace to go by, and the text
    // stays empty.
    const auto timeLeft =
        fraction > 0.0 ? juce::String (juce::roundToInt (elapsedSeconds * (1.0 - fraction) / fraction)) + " s left"
                       : juce::String ("");

    const std::lock_guard lock (printing);
    std::fprintf (stderr,
                  "\r[%s%s] %d/%d files, %.1f s of audio, %s\033[K",
                  juce::String::repeatedString ("#", filled).toRawUTF8(),
                  juce::String::repeatedString ("-", barWidth - filled).toRawUTF8(),
                  filesDone.load(),
                  numFiles,
                  static_cast<double> (audioMillisecondsDone.load()) * 0.001,
                  timeLeft.toRawUTF8());
    std::fflush (stderr);
    drawn = true;
}

// The caller must already hold printing, which guards drawn; locking it here again would deadlock,
// as std::mutex is not recursive.
void BatchProgressBar::clearLine()
{
    if (drawn)
    {
        std::fprintf (stderr, "\r\033[K");
        std::fflush (stderr);
        drawn = false;
    }
}

// The bar is wiped first, so the line doesn't land on its remains; the next draw() puts the bar
// back underneath.
void BatchProgressBar::printLine (std::FILE* stream, const juce::String& line)
{
    const std::lock_guard lock (printing);
    clearLine();
    std::fprintf (stream, "%s\n", line.toRawUTF8());
    std::fflush (stream);
}

void BatchProgressBar::finish()
{
    const std::lock_guard lock (printing);
    clearLine();
}

} // namespace quenvar::render
