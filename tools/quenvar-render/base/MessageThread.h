#pragma once

#include <functional>

namespace quenvar::render
{
// Runs the function on the message thread and waits for it; rethrows what it threw. From the
// message thread itself it just calls it; from another thread the message loop must be running.
// For JUCE's VST3 host and its graphics, which expect the message thread.
void onMessageThread (const std::function<void()>& function);

} // namespace quenvar::render
