/*
 * Draws progress on standard error, overwriting one line by starting each drawing with a carriage
 * return. The caller reports the seconds done through update(), which limits how often it draws,
 * and ends with finish(), which wipes the line.
 */
#include "Progress.h"

#include <unistd.h>

#include <cstdio>

namespace quenvar::render
{
namespace
{
    constexpr double shortestFileWithProgressSeconds = 5.0;
    constexpr int barWidth = 40;
    constexpr juce::uint32 redrawIntervalMilliseconds = 100;
} // namespace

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

    // In thousandths: 2.5 s of 10 s gives 250. The limit keeps the bar's width in range when more
    // audio arrives than was announced.
    const auto permille = juce::jlimit (0, 1000, static_cast<int> (1000.0 * doneSeconds / totalSeconds));
    const auto now = juce::Time::getMillisecondCounter();

    // The full bar skips the wait, or a quick last step would leave it short of 100%.
    if (permille != drawnPermille && (permille == 1000 || now - drawnAtMilliseconds >= redrawIntervalMilliseconds))
    {
        drawnAtMilliseconds = now;
        draw (permille);
    }
}

void ProgressBar::draw (int permille)
{
    drawnPermille = permille;
    // Rounds down: 250 gives 10 of the 40 cells.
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

    // The first call draws at once, since drawnPermille is still -1.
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

} // namespace quenvar::render
