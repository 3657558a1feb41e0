/*
 * Writes processed audio to a temporary file next to the target and moves it over the target on
 * commit(). The constructor opens the file and has the given maker build a writer on it; write()
 * then feeds that writer, directly for float formats and through 32-bit integers for the rest.
 * commit() must come last, since it destroys the writer that write() uses.
 */
#include "Sink.h"

#include "BackgroundFileStream.h"
#include "Failure.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quenvar::render
{
FormatWriterSink::FormatWriterSink (const juce::File& targetFile,
                                    const juce::String& formatDescription,
                                    const WriterMaker& makeWriter,
                                    int samplesPerFeed)
    : target (targetFile), feedSamples (samplesPerFeed), temporary (targetFile, juce::TemporaryFile::useHiddenFile)
{
    auto file = std::make_unique<BackgroundFileStream> (temporary.getFile());

    // The temporary file lies in the target's folder, which is why the message names the folder.
    if (! file->openedOk())
        throw Failure { "cannot write in the folder " + target.getParentDirectory().getFullPathName() };

    std::unique_ptr<juce::OutputStream> stream = std::move (file);
    writer.reset (makeWriter (stream));

    if (writer == nullptr)
        throw Failure { "cannot write " + formatDescription };
}

void FormatWriterSink::write (const juce::AudioBuffer<float>& blocks)
{
    const auto total = blocks.getNumSamples();
    // Without a feed size the whole buffer is one piece. With 512, a buffer of 1000 goes out as
    // 512 and 488. An empty buffer never enters the loop, so a step of 0 does no harm.
    const auto piece = feedSamples > 0 ? feedSamples : total;

    for (int start = 0; start < total; start += piece)
        if (! writePiece (blocks, start, std::min (piece, total - start)))
            throw Failure { "cannot write " + target.getFullPathName() + " (is the disk full?)" };
}

bool FormatWriterSink::writePiece (const juce::AudioBuffer<float>& blocks, int start, int numSamples)
{
    const auto numChannels = blocks.getNumChannels();
    // JUCE's writers find the end of the channel list by a null pointer, so the third entry must
    // stay null.
    const float* floatChannels[3] = {};
    jassert (numChannels < 3);

    for (int channel = 0; channel < numChannels; ++channel)
        floatChannels[channel] = blocks.getReadPointer (channel, start);

    if (writer->isFloatingPoint())
        return writer->writeFromFloatArrays (floatChannels, numChannels, numSamples);

    const auto needed = static_cast<size_t> (numSamples);

    // The buffer only grows, and its old contents are not needed. Only the length is compared, so
    // the channel count must stay the same from call to call.
    if (integersPerChannel < needed)
    {
        integers.malloc (needed * static_cast<size_t> (numChannels));
        integersPerChannel = needed;
    }

    const int* intChannels[3] = {};

    for (int channel = 0; channel < numChannels; ++channel)
    {
        // Channels lie integersPerChannel apart, which may be more than this piece needs.
        auto* destination = integers + static_cast<size_t> (channel) * integersPerChannel;
        floatsToFullScaleIntegers (floatChannels[channel], destination, numSamples);
        intChannels[channel] = destination;
    }

    return writer->write (intChannels, numSamples);
}

void floatsToFullScaleIntegers (const float* source, int* destination, int numSamples) noexcept
{
    // JUCE's writers take samples as 32-bit integers: rounded to nearest with ties to even,
    // clipped at full scale, NaN as 0. Adding and taking away 1.5 * 2^52 rounds exactly so in
    // double precision.
    constexpr double fullScale = 2147483647.0;
    constexpr double lowest = -2147483648.0;
    constexpr double roundingShift = 6755399441055744.0;
    int i = 0;

#if defined(__SSE2__)
    // The compiler keeps the comparisons as branches (they could trap), so the lanes are spelled out.
    const auto convertPair = [&] (__m128d sample)
    {
        // The order of adding and subtracting is the rounding itself and must not be simplified
        // away. A sample of 0.5 scales to 1073741823.5 and becomes 1073741824, the even neighbour.
        auto rounded =
            _mm_sub_pd (_mm_add_pd (_mm_mul_pd (sample, _mm_set1_pd (fullScale)), _mm_set1_pd (roundingShift)),
                        _mm_set1_pd (roundingShift));
        const auto high = _mm_cmpge_pd (sample, _mm_set1_pd (1.0));
        rounded = _mm_or_pd (_mm_and_pd (high, _mm_set1_pd (fullScale)), _mm_andnot_pd (high, rounded));
        // Scaling alone would take -1.0 to -2147483647; this picks the lowest integer instead, as
        // the loop for single samples does.
        const auto low = _mm_cmple_pd (sample, _mm_set1_pd (-1.0));
        rounded = _mm_or_pd (_mm_and_pd (low, _mm_set1_pd (lowest)), _mm_andnot_pd (low, rounded));
        // NaN fails both comparisons above and is the only value unordered with itself, so its
        // lane is cleared here.
        rounded = _mm_andnot_pd (_mm_cmpunord_pd (sample, sample), rounded);
        return _mm_cvttpd_epi32 (rounded);
    };

    for (; i + 4 <= numSamples; i += 4)
    {
        const auto four = _mm_loadu_ps (source + i);
        const auto first = convertPair (_mm_cvtps_pd (four));
        const auto second = convertPair (_mm_cvtps_pd (_mm_movehl_ps (four, four)));
        // Each conversion leaves its two integers in the lower half, and this joins the halves in
        // order.
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (destination + i), _mm_unpacklo_epi64 (first, second));
    }
#endif

    // Takes what the groups of four leave, such as the last 2 of 10 samples, or all of them
    // without SSE2. Both paths must give the same integers.
    for (; i < numSamples; ++i)
    {
        const double sample = source[i];

        // NaN must be caught before the last branch, where converting it to an integer would be
        // undefined.
        if (sample != sample)
            destination[i] = 0;
        else if (sample <= -1.0)
            destination[i] = static_cast<int> (lowest);
        else if (sample >= 1.0)
            destination[i] = static_cast<int> (fullScale);
        else
            destination[i] = static_cast<int> ((fullScale * sample + roundingShift) - roundingShift);
    }
}

void FormatWriterSink::commit()
{
    writer.reset(); // flushes and closes the file before it is renamed

    // A sink destroyed without reaching this leaves the target untouched, and JUCE's TemporaryFile
    // deletes its file.
    if (! temporary.overwriteTargetFileWithTemporary())
        throw Failure { "cannot write " + target.getFullPathName() };
}

} // namespace quenvar::render
