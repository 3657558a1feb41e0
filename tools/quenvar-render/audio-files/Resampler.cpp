/*
 * Puts a sample rate conversion in front of an existing writer by wrapping it in another one. Each
 * block written goes through soxr, and whatever comes out, which may be nothing, is passed to the
 * wrapped writer at once. The end of the audio is signalled by destroying the wrapper: that drains
 * the resampler, frees it and then closes the wrapped writer, in this order.
 */
#include "audio-files/Resampler.h"

#include <soxr.h>

#include <array>

namespace quenvar::render
{
namespace
{
    // Handles one or two channels, the size of its pointer arrays; resamplingInto refuses others
    // before it gets here.
    class ResamplingWriter : public juce::AudioFormatWriter
    {
    public:
        // The base class gets no stream, since the destination has its own. It reads the
        // destination's properties before the pointer is moved into the member.
        ResamplingWriter (std::unique_ptr<juce::AudioFormatWriter> destinationWriter,
                          double inputRate,
                          soxr_t resampler)
            : juce::AudioFormatWriter (nullptr,
                                       destinationWriter->getFormatName(),
                                       inputRate,
                                       static_cast<unsigned int> (destinationWriter->getNumChannels()),
                                       static_cast<unsigned int> (destinationWriter->getBitsPerSample())),
              destination (std::move (destinationWriter)),
              soxr (resampler),
              ratio (destination->getSampleRate() / inputRate)
        {
            // Makes JUCE's callers pass floats behind the int pointers, which write() casts back.
            usesFloatingPointData = true;
        }

        // With no input each call has room for 1024 frames, so it is repeated until nothing more
        // comes. An error (-1) ends the loop too, unreported.
        ~ResamplingWriter() override
        {
            // The resampler's last output, held back for the samples that would have followed.
            while (resample (nullptr, 0) > 0)
            {
            }

            soxr_delete (soxr);
        }

        bool write (const int** samplesToWrite, int numSamples) override
        {
            const auto channels = static_cast<int> (numChannels);
            // Stands in for channels passed as nullptr, so that soxr gets a valid pointer for
            // each.
            silence.calloc (static_cast<size_t> (numSamples));

            for (int channel = 0; channel < channels; ++channel)
                inputs[static_cast<size_t> (channel)] = samplesToWrite[channel] != nullptr
                                                            ? reinterpret_cast<const float*> (samplesToWrite[channel])
                                                            : silence.get();

            // No output yet is a success: the resampler may hold back what it was given.
            return resample (inputs.data(), static_cast<size_t> (numSamples)) >= 0;
        }

    private:
        // Feeds numSamples (none and nullptr: the end) and writes all that comes out; returns the
        // count written, or -1 on an error.
        int resample (const float* const* input, size_t numSamples)
        {
            const auto channels = static_cast<int> (numChannels);
            // The expected output plus a margin for samples held back earlier: 512 frames from
            // 44.1 to 48 kHz give 557 + 1024 = 1581.
            const auto room = static_cast<int> (static_cast<double> (numSamples) * ratio) + 1024;
            // The last argument keeps the allocation when it is large enough, so blocks of one
            // size do not allocate anew.
            output.setSize (channels, room, false, false, true);
            std::array<float*, 2> outputs {};

            for (int channel = 0; channel < channels; ++channel)
                outputs[static_cast<size_t> (channel)] = output.getWritePointer (channel);

            size_t used = 0, made = 0;
            const auto error =
                soxr_process (soxr, input, numSamples, &used, outputs.data(), static_cast<size_t> (room), &made);

            // Input left unused would be lost, as it is not offered again, so it counts as an
            // error.
            if (error != nullptr || used != numSamples)
                return -1;

            if (made > 0 && ! destination->writeFromAudioSampleBuffer (output, 0, static_cast<int> (made)))
                return -1;

            return static_cast<int> (made);
        }

        // Declared before ratio, whose initialiser reads its sample rate.
        std::unique_ptr<juce::AudioFormatWriter> destination;
        soxr_t soxr;
        double ratio;
        std::array<const float*, 2> inputs {};
        juce::HeapBlock<float> silence;
        juce::AudioBuffer<float> output;
    };
} // namespace

// Takes the destination over in any case: on an error it is destroyed, not handed back.
std::unique_ptr<juce::AudioFormatWriter>
resamplingInto (std::unique_ptr<juce::AudioFormatWriter> destination, double inputRate, juce::String& error)
{
    const auto channels = destination->getNumChannels();

    if (channels < 1 || channels > 2)
    {
        error = "cannot resample " + juce::String (channels) + " channels";
        return {};
    }

    // The _S types have one array per channel, as JUCE's buffers do.
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec (SOXR_HQ, 0);
    soxr_error_t failure = nullptr;
    auto* resampler = soxr_create (inputRate,
                                   destination->getSampleRate(),
                                   static_cast<unsigned int> (channels),
                                   &failure,
                                   &io,
                                   &quality,
                                   nullptr);

    if (resampler == nullptr)
    {
        error =
            "cannot resample to " + juce::String (destination->getSampleRate(), 0) + " Hz: " + soxr_strerror (failure);
        return {};
    }

    // From here on the writer owns the resampler and deletes it.
    return std::make_unique<ResamplingWriter> (std::move (destination), inputRate, resampler);
}

} // namespace quenvar::render
