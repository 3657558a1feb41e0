#pragma once

#include <juce_core/juce_core.h>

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

} // namespace quenvar::render
