#pragma once

namespace quenvar::render
{
// Makes SIGINT and SIGTERM stop a render between two blocks, so that it can clean up.
void stopRenderingOnInterrupt();

// The signal that asked to stop, or 0.
int pendingInterrupt();

// Throws Interrupted when a signal asked to stop.
void throwIfInterrupted();

} // namespace quenvar::render
