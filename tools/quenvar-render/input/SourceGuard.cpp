/*
 * Wraps a decoder between two checks: a stream that records the furthest byte reached in the
 * input, and a source that compares this mark with the audio coming out. Construction rejects
 * unusable stream descriptions; after that, each block is checked before its count is added to the
 * running position. A failed check throws with the input's name in front of the problem.
 */
#include "input/SourceGuard.h"

#include "base/Failure.h"

#include <algorithm>
#include <cmath>

namespace quenvar::render
{
namespace
{
    // Below and above any audio file's rate; the plug-in and the writers need a real one.
    constexpr double lowestSampleRateHz = 1000.0;
    constexpr double highestSampleRateHz = 1.0e6;
} // namespace

ReadProgressStream::ReadProgressStream (std::unique_ptr<juce::InputStream> streamToWatch)
    : stream (std::move (streamToWatch))
{
}

juce::int64 ReadProgressStream::getTotalLength()
{
    return stream->getTotalLength();
}

bool ReadProgressStream::isExhausted()
{
    return stream->isExhausted();
}

int ReadProgressStream::read (void* destination, int maxBytesToRead)
{
    const auto start = stream->getPosition();
    const auto bytesRead = stream->read (destination, maxBytesToRead);

    // An empty or failed read leaves the mark alone. With the mark at 5000, rereading 500 bytes
    // from 1000 ends at 1500 and changes nothing.
    if (bytesRead > 0)
        furthest = std::max (furthest, start + bytesRead);

    return bytesRead;
}

juce::int64 ReadProgressStream::getPosition()
{
    return stream->getPosition();
}

bool ReadProgressStream::setPosition (juce::int64 newPosition)
{
    return stream->setPosition (newPosition);
}

// The progress object is held by reference, not owned, so it must outlive the reads made here.
GuardedSource::GuardedSource (std::unique_ptr<BlockSource> sourceToGuard,
                              ReadProgress& inputToWatch,
                              juce::int64 samplesHeldAhead,
                              const juce::String& inputName)
    : source (std::move (sourceToGuard)),
      input (inputToWatch),
      allowedSamplesWithoutInput (samplesHeldAhead),
      name (inputName)
{
    inputToWatch.forgetReads();
    const auto& stream = source->info();

    // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
    if (const auto rateHz = stream.sampleRateHz; ! (rateHz >= lowestSampleRateHz && rateHz <= highestSampleRateHz))
    {
        // In whole hertz where it is a number: a damaged header's rate can be huge.
        const auto rateText = std::isfinite (rateHz)
                                  ? juce::String (static_cast<juce::int64> (std::clamp (rateHz, -1.0e18, 1.0e18)))
                                  : juce::String (rateHz);
        fail ("declares a sample rate of " + rateText + " Hz, outside 1 kHz to 1 MHz; the file is damaged");
    }

    if (stream.lengthInSamples < 0 && stream.lengthKnown())
        fail ("declares a negative length; the file is damaged");
}

const StreamInfo& GuardedSource::info() const
{
    return source->info();
}

int GuardedSource::read (juce::AudioBuffer<float>& block)
{
    const auto count = source->read (block);
    const auto& stream = source->info();

    if (count < 0 || count > block.getNumSamples())
        fail ("gave " + juce::String (count) + " samples for a block of " + juce::String (block.getNumSamples()));

    // The position still excludes this block: at 900 of 1000 declared samples, 100 more pass and
    // 101 throw.
    if (stream.lengthKnown() && position + count > stream.lengthInSamples)
        fail ("gives more audio than the " + juce::String (stream.lengthInSamples) + " samples it declares");

    // New input clears the tally; blocks without it add up. With 4096 samples allowed, four blocks
    // of 1024 pass and a fifth throws. With 0 allowed, an empty block still passes.
    if (input.furthestRead() > furthestAtLastProgress)
    {
        furthestAtLastProgress = input.furthestRead();
        samplesWithoutInput = 0;
    }
    else if ((samplesWithoutInput += count) > allowedSamplesWithoutInput)
    {
        fail ("holds no audio after sample " + juce::String (position) +
              (stream.lengthKnown() ? " of the " + juce::String (stream.lengthInSamples) + " it declares" : "") +
              "; the file is damaged or truncated");
    }

    position += count;
    return count;
}

std::optional<Truncation> GuardedSource::truncation() const
{
    return source->truncation();
}

void GuardedSource::fail (const juce::String& problem) const
{
    throw Failure { name + " " + problem };
}

} // namespace quenvar::render
