/*
 * Turns blocks of float audio into a finished WAV or AIFF through three linked objects: the
 * encoding quantises a block where the format needs it, the writer packs the samples into the
 * file's bytes, and the byte stream carries them to a temporary file or a descriptor. A file's
 * writer is chosen by a function pointer, while a stream's is a WAV one. Blocks go through write()
 * until commit(), which must come last because it ends the writer and, for a file, closes the
 * stream. A non-null output is what marks the stream case.
 */
#include "output/PcmSink.h"

#include "base/Failure.h"
#include "base/PrintedNames.h"
#include "output/AiffHeader.h"
#include "output/AiffWriter.h"
#include "output/BackgroundFileStream.h"
#include "output/WavWriter.h"

namespace quenvar::render
{
namespace
{
    PcmSampleLayout layoutOf (const StreamInfo& stream, const OutputEncoding& encoding)
    {
        return { stream.sampleRateHz, stream.numChannels, encoding.bitsPerSample(), encoding.floatingPoint() };
    }

    // The writer of a file's format, with the metadata's chunks.
    using FileWriterMaker = std::unique_ptr<PcmWriter> (*) (juce::OutputStream& bytes,
                                                            const PcmSampleLayout& layout,
                                                            const AudioMetadata& metadata);

    std::unique_ptr<PcmWriter>
    wavFileWriter (juce::OutputStream& bytes, const PcmSampleLayout& layout, const AudioMetadata& metadata)
    {
        return WavWriter::forFile (bytes, layout, wavChunksFor (metadata));
    }

    std::unique_ptr<PcmWriter>
    aiffFileWriter (juce::OutputStream& bytes, const PcmSampleLayout& layout, const AudioMetadata& metadata)
    {
        return AiffWriter::forFile (bytes, layout, aiffChunksFor (metadata));
    }

    class PcmSink : public BlockSink
    {
    public:
        PcmSink (const juce::File& targetFile,
                 const StreamInfo& stream,
                 const SampleFormat& sampleFormat,
                 FileWriterMaker makeWriter)
            : encoding ("PCM", false, sampleFormat, stream.sampleRateHz, stream.numChannels, stream.metadata),
              target (targetFile),
              temporary (std::make_unique<juce::TemporaryFile> (targetFile, juce::TemporaryFile::useHiddenFile))
        {
            auto file = std::make_unique<BackgroundFileStream> (temporary->getFile());

            if (! file->openedOk())
                throw Failure { "cannot write in the folder " + printedName (target.getParentDirectory()) };

            // Taken while the pointer still has its concrete type, and shared so that commit() can
            // read it after the stream itself has been destroyed.
            fileFailure = file->failure();
            bytes = std::move (file);
            // The writer works through a reference to the byte stream, so bytes must be in place
            // first.
            writer = makeWriter (*bytes, layoutOf (stream, encoding), encoding.metadata());
        }

        PcmSink (std::unique_ptr<StreamedOutput> outputToUse,
                 const StreamInfo& stream,
                 const SampleFormat& sampleFormat)
            : encoding ("PCM", false, sampleFormat, stream.sampleRateHz, stream.numChannels, {}),
              output (std::move (outputToUse)),
              bytes (std::make_unique<DescriptorOutputStream> (output->descriptor()))
        {
            writer = WavWriter::forStream (*bytes, layoutOf (stream, encoding), stream.lengthInSamples);
        }

        void write (const juce::AudioBuffer<float>& block) override
        {
            const auto numSamples = block.getNumSamples();
            // Quantised samples go as integers; the others go as floats, which the writer stores
            // unchanged in a float file and otherwise converts itself.
            const auto written = encoding.quantises()
                                     ? writer->writeIntegers (encoding.integersOf (block, numSamples), numSamples)
                                     : writer->writeFloats (block.getArrayOfReadPointers(), numSamples);
            if (! written)
                throw writeFailure();
        }

        void commit() override
        {
            // Finishing comes before anything is closed, as the writer's last output still goes
            // through bytes.
            const auto finished = writer->finish();

            if (output != nullptr)
                return; // a stream's end: what the reader took is all there is to do

            bytes.reset(); // the last pieces written and the file closed before it is renamed

            // Read only after the reset, since the last pieces may fail while the file is being
            // closed, when finish() has already reported success. The writer's reference to the
            // stream dangles from here on, so writeFailure() may ask it for nothing but its full()
            // flag.
            if (! finished || *fileFailure)
                throw writeFailure();

            if (! temporary->overwriteTargetFileWithTemporary())
                throw Failure { "cannot write " + printedName (target) };
        }

        juce::String describe() const override
        {
            return encoding.describe();
        }

    private:
        // The size limit is tested before the disk is blamed, because both cases look the same to
        // write() and commit(): the writer just returns false.
        Failure writeFailure() const
        {
            if (output != nullptr)
                return { "cannot write to " + output->target().describe() + " (was it closed?)" };

            if (writer->full())
                return { "cannot write " + printedName (target) + ": its format holds no more than 4 GB of audio" };

            return { "cannot write " + printedName (target) + " (is the disk full?)" };
        }

        // Declaration order matters: destruction runs backwards, so the writer goes before the
        // bytes it refers to, and the bytes before the descriptor or temporary file beneath them.
        OutputEncoding encoding;
        juce::File target;
        std::unique_ptr<juce::TemporaryFile> temporary; // a file's; deleted unless commit() renamed it
        std::unique_ptr<StreamedOutput> output;         // a stream's
        std::shared_ptr<const std::atomic<bool>> fileFailure;
        std::unique_ptr<juce::OutputStream> bytes; // into the temporary file or the stream
        std::unique_ptr<PcmWriter> writer;
    };
} // namespace

std::unique_ptr<BlockSink>
makeWavSink (const juce::File& target, const StreamInfo& stream, const SampleFormat& sampleFormat)
{
    return std::make_unique<PcmSink> (target, stream, sampleFormat, wavFileWriter);
}

std::unique_ptr<BlockSink>
makeAiffSink (const juce::File& target, const StreamInfo& stream, const SampleFormat& sampleFormat)
{
    return std::make_unique<PcmSink> (target, stream, sampleFormat, aiffFileWriter);
}

std::unique_ptr<BlockSink>
makeWavSink (std::unique_ptr<StreamedOutput> output, const StreamInfo& stream, const SampleFormat& sampleFormat)
{
    return std::make_unique<PcmSink> (std::move (output), stream, sampleFormat);
}

} // namespace quenvar::render
