// The audio thread must never allocate, whatever block size the host sends: this executable
// counts every allocation made on the processing thread while a block is processed.

#include "ProcessorRig.h"

#include "processor/Parameters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace
{
thread_local bool countingAllocations = false;
thread_local int allocationsCounted = 0;

void noteAllocation() noexcept
{
    if (countingAllocations)
        ++allocationsCounted;
}

// Counts the allocations made on this thread during its lifetime.
class AllocationCount
{
public:
    AllocationCount() noexcept
    {
        allocationsCounted = 0;
        countingAllocations = true;
    }

    ~AllocationCount() { countingAllocations = false; }

    int allocations() const noexcept { return allocationsCounted; }
};
} // namespace

#if defined(__has_feature)
    #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
        #define QUENVAR_SANITIZER_OWNS_MALLOC 1
    #endif
#endif

#if defined(QUENVAR_SANITIZER_OWNS_MALLOC)
// The sanitizer runtime provides malloc itself; count what passes through operator new.
constexpr bool mallocIsCounted = false;

static void* allocateCounted (std::size_t size)
{
    noteAllocation();

    if (auto* memory = std::malloc (size == 0 ? 1 : size))
        return memory;

    throw std::bad_alloc();
}

void* operator new (std::size_t size)
{
    return allocateCounted (size);
}

void* operator new[] (std::size_t size)
{
    return allocateCounted (size);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}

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

void operator delete (void* memory, const std::nothrow_t&) noexcept
{
    std::free (memory);
}

void operator delete[] (void* memory, const std::nothrow_t&) noexcept
{
    std::free (memory);
}
#else
// glibc's own allocator under its internal names: interposing malloc, calloc and realloc counts
// operator new too, which allocates through malloc, and JUCE's HeapBlock.
constexpr bool mallocIsCounted = true;

extern "C"
{
    void* __libc_malloc (std::size_t size);
    void* __libc_calloc (std::size_t count, std::size_t size);
    void* __libc_realloc (void* memory, std::size_t size);

    void* malloc (std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* memory, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_realloc (memory, size);
    }
}
#endif

namespace
{
using namespace quenvar;
using namespace quenvar::rig;

TEST (AllocationCounting, SeesAnAllocationOnThisThread)
{
    AllocationCount count;
    auto allocated = std::make_unique<double> (1.0);
    EXPECT_EQ (count.allocations(), 1);

    if (mallocIsCounted)
    {
        juce::HeapBlock<float> block (64);
        EXPECT_EQ (count.allocations(), 2);
    }
}

class BlockAllocation : public ::testing::TestWithParam<std::tuple<int, int>>
{
};

// A host may send blocks larger than the size it announced in prepareToPlay; the rider cuts them
// into sub-blocks in place. Parameters change and reset switches between the blocks.
TEST_P (BlockAllocation, ProcessingAllocatesNothing)
{
    const auto [blockSize, layoutChannels] = GetParam();
    QuenvarProcessor processor;
    ASSERT_TRUE (setMainLayout (processor, layoutChannels));
    processor.prepareToPlay (48000.0, 512);

    SineSource source (48000.0, 997.0, -30.0);
    juce::AudioBuffer<float> buffer (layoutChannels, blockSize);
    juce::MidiBuffer midi;
    const auto blocks = juce::jmax (4, 96000 / blockSize);
    int allocations = 0;

    for (int block = 0; block < blocks; ++block)
    {
        setParameter (processor, ParameterIds::reset, block % 3 == 0 ? 1.0f : 0.0f);
        setNormalisedParameter (processor, ParameterIds::window, static_cast<float> (block % 7) / 6.0f);
        source.fill (buffer);

        AllocationCount count;
        processor.processBlock (buffer, midi);
        allocations += count.allocations();
    }

    EXPECT_EQ (allocations, 0) << "over " << blocks << " blocks";
    EXPECT_GT (std::abs (processor.currentGainDb.load()), 0.0) << "the blocks were ridden";
}

INSTANTIATE_TEST_SUITE_P (HostBlockSizes,
                          BlockAllocation,
                          ::testing::Combine (::testing::Values (1, 31, 32, 33, 4096, 65536), ::testing::Values (1, 2)),
                          [] (const auto& testParameter) {
                              return std::to_string (std::get<0> (testParameter.param)) + "Samples"
                                     + (std::get<1> (testParameter.param) == 1 ? "_Mono" : "_Stereo");
                          });

} // namespace
