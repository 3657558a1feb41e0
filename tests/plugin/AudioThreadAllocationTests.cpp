// This executable replaces the global allocation functions to count every heap allocation made
// while the counter is armed. Only this test links them.

#include "rigs/RiderTestSignals.h"
#include "processor/Parameters.h"
#include "processor/QuenvarProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <tuple>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The feature test sits inside its own #if, as a compiler without __has_feature could not parse it
// on the same line.
#define QUENVAR_SANITIZER_OWNS_MALLOC 1
#endif
#endif

namespace
{
// Both are shared by the whole process, so an allocation on any thread counts while armed. They
// are initialised at compile time, which lets allocations made before main() read them.
std::atomic<bool> countingArmed { false };
std::atomic<long> countedAllocations { 0 };

// Without a sanitizer, which provides malloc itself, malloc, calloc and realloc are counted too:
// JUCE's HeapBlock, behind every AudioBuffer, allocates through them and not through new.
#if defined(QUENVAR_SANITIZER_OWNS_MALLOC)
constexpr bool mallocIsCounted = false;
#else
constexpr bool mallocIsCounted = true;
#endif

// Runs inside malloc itself, so it must not allocate: that would call it again without end.
void noteAllocation() noexcept
{
    if (countingArmed.load (std::memory_order_relaxed))
        countedAllocations.fetch_add (1, std::memory_order_relaxed);
}

void* countedAllocate (std::size_t size)
{
    // The malloc below counts itself when it is interposed.
    if (! mallocIsCounted)
        noteAllocation();

    // malloc (0) may return null, which throwingAllocate would take for a lack of memory, so an
    // empty request asks for one byte.
    return std::malloc (size == 0 ? 1 : size);
}

void* countedAllocateAligned (std::size_t size, std::align_val_t alignment)
{
    // Counted here in either build, as aligned_alloc is not among the functions replaced below.
    noteAllocation();

    const auto align = static_cast<std::size_t> (alignment);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc traditionally
    // requires: 100 bytes aligned to 64 become 128.
    return std::aligned_alloc (align, (size + align - 1) / align * align);
}

void* throwingAllocate (std::size_t size)
{
    if (auto* memory = countedAllocate (size))
        return memory;

    // Plain operator new must not return null, so a failed allocation becomes an exception here;
    // the nothrow forms call countedAllocate directly and pass the null on.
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
    // The count is cleared before counting starts. As the state is global, only one counter may
    // live at a time: a second would clear the first one's count and, on leaving, stop it
    // counting.
    AllocationCounter()
    {
        countedAllocations.store (0);
        countingArmed.store (true);
    }

    ~AllocationCounter()
    {
        countingArmed.store (false);
    }

    // Can be read while counting goes on. The tests copy the figure out before the scope ends,
    // since the next counter starts again from zero.
    long count() const
    {
        return countedAllocations.load();
    }
};
} // namespace

#if ! defined(QUENVAR_SANITIZER_OWNS_MALLOC)
// glibc's allocator under its internal names, so that every malloc of the process is seen.
extern "C"
{
    // The replacements below need these names: a malloc that called malloc would recurse.
    void* __libc_malloc (std::size_t size);
    void* __libc_calloc (std::size_t count, std::size_t size);
    void* __libc_realloc (void* memory, std::size_t size);

    // free is not replaced and need not be, as the memory still comes from glibc's own heap.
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

    // Each call counts as one, even if the block shrinks or stays where it is, as the allocator is
    // entered all the same.
    void* realloc (void* memory, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_realloc (memory, size);
    }
}
#endif

void* operator new (std::size_t size)
{
    return throwingAllocate (size);
}

void* operator new[] (std::size_t size)
{
    return throwingAllocate (size);
}

// Returns null on failure, since an exception could not leave a noexcept function.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return countedAllocate (size);
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return countedAllocate (size);
}

// The compiler picks this form for types aligned more strictly than plain new guarantees.
void* operator new (std::size_t size, std::align_val_t alignment)
{
    return throwingAllocateAligned (size, alignment);
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return throwingAllocateAligned (size, alignment);
}

// Every form of delete ends in free, which takes memory from both malloc and aligned_alloc and
// ignores null. Releases are not counted.
void operator delete (void* memory) noexcept
{
    std::free (memory);
}

void operator delete[] (void* memory) noexcept
{
    std::free (memory);
}

// The size the compiler passes is not needed, as free finds the block from its address.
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

// Shows that the counter works at all: with a dead one, the tests that expect zero would pass
// whatever the processor did.
TEST (AudioThread, TheCounterSeesAnAllocation)
{
    long counted = 0;
    {
        AllocationCounter counter;
        auto probe = std::make_unique<juce::AudioBuffer<float>> (2, 64);
        counted = counter.count();
    }
    EXPECT_GT (counted, 0);

    if (mallocIsCounted)
    {
        AllocationCounter counter;
        juce::HeapBlock<float> block (64);
        // A HeapBlock goes straight to malloc, so this one allocation is seen only if malloc
        // itself is replaced.
        EXPECT_EQ (counter.count(), 1);
    }
}

TEST (AudioThread, ProcessBlockNeverAllocates)
{
    namespace ids = quenvar::ParameterIds;
    QuenvarProcessor processor;
    // Prepared for 4096 samples, the largest of the block sizes below; the parameterised test
    // covers blocks beyond the announced size.
    processor.prepareToPlay (quenvar::test::sampleRateHz, 4096);
    juce::MidiBuffer midi;

    quenvar::test::NoiseSource noise (-30.0, 99);
    juce::AudioBuffer<float> stereo (2, 4096);
    juce::AudioBuffer<float> fourChannels (4, 1000);
    juce::AudioBuffer<float> empty (2, 0);
    // Six sizes run against seven range values and five window values, so a combination comes back
    // only after 210 blocks, well within the 400.
    const int blockSizes[] = { 512, 1, 1000, 4096, 33, 64 };

    long allocations = 0;

    for (int block = 0; block < 400; ++block)
    {
        // Parameter changes arrive from the message thread between blocks.
        auto* range = processor.parameters.getParameter (ids::range);
        auto* window = processor.parameters.getParameter (ids::window);
        auto* reset = processor.parameters.getParameter (ids::reset);
        // Steps through 0, 1/6 and so on up to 1, the whole normalised range.
        range->setValueNotifyingHost (static_cast<float> (block % 7) / 6.0f);
        window->setValueNotifyingHost (static_cast<float> (block % 5) / 4.0f);

        if (block % 9 == 0)
            reset->setValueNotifyingHost (block % 2 == 0 ? 1.0f : 0.0f);

        // A full press and release between two blocks: the parameter is back at 0 before the
        // processor runs again.
        if (block % 13 == 0)
        {
            reset->beginChangeGesture();
            reset->setValueNotifyingHost (1.0f);
            reset->setValueNotifyingHost (0.0f);
            reset->endChangeGesture();
        }

        const auto numSamples = blockSizes[block % static_cast<int> (std::size (blockSizes))];
        // The last argument keeps the memory already held, which was made for 4096 samples and
        // fits every size here.
        stereo.setSize (2, numSamples, false, false, true);
        noise.fill (stereo);
        noise.fill (fourChannels);

        // Armed only now, so that parameter changes, resizing and noise stay out of the count.
        // Each block has its own counter, hence the running sum.
        AllocationCounter counter;
        processor.processBlock (stereo, midi);
        processor.processBlock (fourChannels, midi);
        processor.processBlock (empty, midi);
        allocations += counter.count();
    }

    EXPECT_EQ (allocations, 0);
    // A processBlock that did nothing would not allocate either; a gain that has moved shows that
    // the rider was at work.
    EXPECT_NE (processor.currentGainDb.load(), 0.0);
}

namespace
{
// The parameters are the block size and the number of channels, in that order.
class AudioThreadBlockSizes : public ::testing::TestWithParam<std::tuple<int, int>>
{
};
} // namespace

// A host may send blocks far larger than it announced in prepareToPlay; the rider cuts them into
// sub-blocks in place, mono or stereo.
TEST_P (AudioThreadBlockSizes, ProcessBlockNeverAllocates)
{
    namespace ids = quenvar::ParameterIds;
    const auto [blockSize, numChannels] = GetParam();
    QuenvarProcessor processor;
    const auto layoutSet = juce::AudioChannelSet::canonicalChannelSet (numChannels);
    // The layout must be in place before prepareToPlay. If it were refused, the mono cases would
    // not test mono, so the test stops.
    ASSERT_TRUE (processor.setBusesLayout ({ { layoutSet }, { layoutSet } }));
    // Announces 512 samples whatever the size under test, so the largest block is 128 times what
    // was promised.
    processor.prepareToPlay (quenvar::test::sampleRateHz, 512);
    juce::MidiBuffer midi;

    quenvar::test::NoiseSource noise (-30.0, 7);
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    auto* reset = processor.parameters.getParameter (ids::reset);
    auto* window = processor.parameters.getParameter (ids::window);
    // About 96000 samples in all, but at least four blocks: size 1 gives 96000 blocks, while 65536
    // would give just one and is raised to four.
    const auto blocks = juce::jmax (4, 96000 / blockSize);
    long allocations = 0;

    for (int block = 0; block < blocks; ++block)
    {
        reset->setValueNotifyingHost (block % 3 == 0 ? 1.0f : 0.0f);
        window->setValueNotifyingHost (static_cast<float> (block % 7) / 6.0f);
        noise.fill (buffer);

        AllocationCounter counter;
        processor.processBlock (buffer, midi);
        allocations += counter.count();
    }

    EXPECT_EQ (allocations, 0) << "over " << blocks << " blocks";
    EXPECT_NE (processor.currentGainDb.load(), 0.0) << "the blocks were ridden";
}

INSTANTIATE_TEST_SUITE_P (FromOneSampleTo65536,
                          AudioThreadBlockSizes,
                          ::testing::Combine (::testing::Values (1, 31, 32, 33, 4096, 65536), ::testing::Values (1, 2)),
                          [] (const auto& testParameter)
                          {
                              // Gives names such as 4096Samples_Mono; GoogleTest accepts only
                              // letters, digits and underscores, and each name must be unique.
                              return std::to_string (std::get<0> (testParameter.param)) + "Samples" +
                                     (std::get<1> (testParameter.param) == 1 ? "_Mono" : "_Stereo");
                          });
