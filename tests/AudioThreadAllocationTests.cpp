// This executable replaces the global allocation functions to count every heap allocation made
// while the counter is armed. Only this test links them.

#include "RiderTestSignals.h"
#include "processor/Parameters.h"
#include "processor/QuenvarProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// Every thread shares the flag and the counter, so an allocation on any thread counts while the
// flag is set. Both start from constants, so they are ready even for allocations made while other
// globals are being constructed.
std::atomic<bool> countingArmed { false };
std::atomic<long> countedAllocations { 0 };

void* countedAllocate (std::size_t size)
{
    if (countingArmed.load (std::memory_order_relaxed))
        countedAllocations.fetch_add (1, std::memory_order_relaxed);

    // malloc may answer a request for zero bytes with null, which the throwing wrapper would take
    // for exhausted memory, so at least one byte is asked for.
    return std::malloc (size == 0 ? 1 : size);
}

void* countedAllocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (countingArmed.load (std::memory_order_relaxed))
        countedAllocations.fetch_add (1, std::memory_order_relaxed);

    const auto align = static_cast<std::size_t> (alignment);
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 100 bytes at alignment 64 become 163 / 64 * 64 = 128.
    return std::aligned_alloc (align, (size + align - 1) / align * align);
}

// Turns the null of a failed allocation into the exception that plain operator new must raise; the
// nothrow operators call countedAllocate directly and pass the null on.
void* throwingAllocate (std::size_t size)
{
    if (auto* memory = countedAllocate (size))
        return memory;

    throw std::bad_alloc();
}

void* throwingAllocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (auto* memory = countedAllocateAligned (size, alignment))
        return memory;

    throw std::bad_alloc();
}

// Counts the allocations made while it is alive.
class AllocationCounter
{
public:
    AllocationCounter()
    {
        // The count is cleared before counting is armed. Counters must not overlap, because a
        // second one would wipe the first one's count and disarm it on leaving.
        countedAllocations.store (0);
        countingArmed.store (true);
    }

    ~AllocationCounter()
    {
        countingArmed.store (false);
    }

    long count() const
    {
        return countedAllocations.load();
    }
};
} // namespace

void* operator new (std::size_t size)
{
    return throwingAllocate (size);
}

void* operator new[] (std::size_t size)
{
    return throwingAllocate (size);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return countedAllocate (size);
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return countedAllocate (size);
}

void* operator new (std::size_t size, std::align_val_t alignment)
{
    return throwingAllocateAligned (size, alignment);
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return throwingAllocateAligned (size, alignment);
}

// Memory from malloc and from aligned_alloc may both go to free, so all the delete forms below do
// the same. Releases are not counted.
void operator delete (void* memory) noexcept
{
    std::free (memory);
}

void operator delete[] (void* memory) noexcept
{
    std::free (memory);
}

void operator delete (void* memory, std::size_t) noexcept
{
    std::free (memory);
}

void operator delete[] (void* memory, std::size_t) noexcept
{
    std::free (memory);
}

void operator delete (void* memory, std::align_val_t) noexcept
{
    std::free (memory);
}

void operator delete[] (void* memory, std::align_val_t) noexcept
{
    std::free (memory);
}

void operator delete (void* memory, std::size_t, std::align_val_t) noexcept
{
    std::free (memory);
}

void operator delete[] (void* memory, std::size_t, std::align_val_t) noexcept
{
    std::free (memory);
}

TEST (AudioThread, TheCounterSeesAnAllocation)
{
    long counted = 0;
    {
        AllocationCounter counter;
        // The buffer object itself comes from operator new, so the count rises however the buffer
        // obtains its samples.
        auto probe = std::make_unique<juce::AudioBuffer<float>> (2, 64);
        counted = counter.count();
    }
    EXPECT_GT (counted, 0);
}

TEST (AudioThread, ProcessBlockNeverAllocates)
{
    namespace ids = quenvar::ParameterIds;
    QuenvarProcessor processor;
    // 4096 is the largest entry of blockSizes, so no block exceeds the announced size.
    processor.prepareToPlay (quenvar::test::sampleRateHz, 4096);
    juce::MidiBuffer midi;

    quenvar::test::NoiseSource noise (-30.0, 99);
    juce::AudioBuffer<float> stereo (2, 4096);
    juce::AudioBuffer<float> fourChannels (4, 1000);
    juce::AudioBuffer<float> empty (2, 0);
    const int blockSizes[] = { 512, 1, 1000, 4096, 33, 64 };

    long allocations = 0;

    for (int block = 0; block < 400; ++block)
    {
        // Parameter changes arrive from the message thread between blocks.
        auto* range = processor.parameters.getParameter (ids::range);
        auto* window = processor.parameters.getParameter (ids::window);
        auto* reset = processor.parameters.getParameter (ids::reset);
        // Steps through 0, 1/6, up to 1 over seven blocks, while the window below takes five
        // steps. With 7 and 5 sharing no factor, all 35 pairs come up.
        range->setValueNotifyingHost (static_cast<float> (block % 7) / 6.0f);
        window->setValueNotifyingHost (static_cast<float> (block % 5) / 4.0f);

        // Multiples of nine alternate between even and odd, so the switch goes on at block 0, off
        // at 9 and on again at 18.
        if (block % 9 == 0)
            reset->setValueNotifyingHost (block % 2 == 0 ? 1.0f : 0.0f);

        if (block % 13 == 0)
        {
            // A complete press and release between two blocks: the value is already back at 0 when
            // processing next runs.
            reset->beginChangeGesture();
            reset->setValueNotifyingHost (1.0f);
            reset->setValueNotifyingHost (0.0f);
            reset->endChangeGesture();
        }

        const auto numSamples = blockSizes[block % static_cast<int> (std::size (blockSizes))];
        // The last argument keeps the memory already held, and the buffer was created with 4096
        // samples, so the changing sizes fit in it.
        stereo.setSize (2, numSamples, false, false, true);
        noise.fill (stereo);
        noise.fill (fourChannels);

        // Armed only after the parameters are set and the buffers filled, so their allocations
        // stay out of the count.
        AllocationCounter counter;
        processor.processBlock (stereo, midi);
        processor.processBlock (fourChannels, midi);
        processor.processBlock (empty, midi);
        // Each counter starts again from zero, so the counts are summed here, while this one is
        // still alive.
        allocations += counter.count();
    }

    EXPECT_EQ (allocations, 0);
    // A gain other than zero shows that the blocks were really processed; otherwise a processor
    // that did nothing would pass too.
    EXPECT_NE (processor.currentGainDb.load(), 0.0);
}
