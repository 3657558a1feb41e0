/*
 * Keeps the latest signal's number in one atomic that the handler sets and the render polls, so
 * that the exception is thrown from ordinary code and not from the handler.
 */
#include "base/Interrupt.h"

#include "base/Failure.h"

#include <atomic>
#include <csignal>

namespace quenvar::render
{
namespace
{
    // Set by the signal handler, read by every worker thread.
    std::atomic<int> interruptingSignal { 0 };
    static_assert (std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

    void noteInterrupt (int signalNumber)
    {
        interruptingSignal.store (signalNumber);
    }
} // namespace

void stopRenderingOnInterrupt()
{
    std::signal (SIGINT, noteInterrupt);
    std::signal (SIGTERM, noteInterrupt);
}

int pendingInterrupt()
{
    return interruptingSignal.load();
}

void throwIfInterrupted()
{
    // Nothing sets the number back to 0, so after a signal each later call throws, on whichever
    // thread asks.
    if (const auto signalNumber = pendingInterrupt(); signalNumber != 0)
        throw Interrupted { signalNumber };
}

} // namespace quenvar::render
