/*
 * Codes samples as AAC or ALAC through libavcodec and muxes them into an .m4a file with
 * libavformat. The constructor opens the muxer, then the encoder, then writes the header; write()
 * gathers blocks of varying length into frames of the encoder's size and passes each full one
 * through the encoder to the muxer. commit() must come last: it drains the encoder, finishes the
 * file and renames the temporary over the target. A sink dropped before that leaves the target as
 * it was.
 */
#include "output/M4aSink.h"

#include "base/Failure.h"
#include "base/PrintedNames.h"
#include "input/CodecLibrary.h"
#include "input/CodecObjects.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdint>

namespace quenvar::render
{
namespace
{
    struct LibraryFreer : CodecObjectFreer
    {
        using CodecObjectFreer::operator();

        // avformat_free_context does not close pb, so that comes first. avio_closep sets pb to
        // null and does nothing for a null one, so a muxer that commit() has already closed is
        // freed the same way.
        void operator() (AVFormatContext* muxer) const
        {
            avio_closep (&muxer->pb);
            avformat_free_context (muxer);
        }
    };

    template <typename Object>
    using Owned = std::unique_ptr<Object, LibraryFreer>;

    const char* codecName (M4aCodec codec)
    {
        return codec == M4aCodec::aac ? "AAC" : "ALAC";
    }

    // A codec without a rate table states no limit, so the rate passes here and avcodec_open2
    // decides.
    bool takesRate (const AVCodec& codec, int rateHz)
    {
        if (codec.supported_samplerates == nullptr)
            return true;

        for (const auto* rate = codec.supported_samplerates; *rate != 0; ++rate)
            if (*rate == rateHz)
                return true;

        return false;
    }

    // Called only after takesRate() has refused a rate, so the table is not null. Inserting at the
    // front reverses it: 96000, 88200, 64000 is printed as 64000, 88200, 96000.
    juce::String rateList (const AVCodec& codec)
    {
        juce::StringArray rates;

        for (const auto* rate = codec.supported_samplerates; *rate != 0; ++rate)
            rates.insert (0, juce::String (*rate));

        return rates.joinIntoString (", ");
    }

    // These are planar formats, one plane per channel, as copyIntoFrame() fills them. ALAC widths
    // other than 16 travel in the top bits of 32-bit samples.
    AVSampleFormat sampleFormatFor (const M4aSettings& settings)
    {
        if (settings.codec == M4aCodec::aac)
            return AV_SAMPLE_FMT_FLTP;

        return settings.bitsPerSample == 16 ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S32P;
    }

    // The encoder for the settings, opened; the muxer's wish for a global header is asked first.
    Owned<AVCodecContext> openEncoder (const M4aSettings& settings, bool globalHeader)
    {
        const auto* codec = avcodec_find_encoder (settings.codec == M4aCodec::aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_ALAC);
        const auto rateHz = juce::roundToInt (settings.sampleRateHz);

        if (codec == nullptr)
            throw Failure { juce::String ("this FFmpeg has no ") + codecName (settings.codec) + " encoder" };

        if (! takesRate (*codec, rateHz))
            throw Failure { juce::String (codecName (settings.codec)) + " codes " + rateList (*codec) + " Hz, not " +
                            juce::String (rateHz) + " Hz; resample the input first" };

        Owned<AVCodecContext> encoder (avcodec_alloc_context3 (codec));
        encoder->sample_rate = rateHz;
        // One tick is one sample, so a frame's timestamp is the count of samples before it.
        encoder->time_base = { 1, rateHz };
        encoder->sample_fmt = sampleFormatFor (settings);
        av_channel_layout_default (&encoder->ch_layout, settings.numChannels);

        // Kilobits become bits per second: 256 gives 256000. ALAC is lossless and is told instead
        // how many bits of each sample count.
        if (settings.codec == M4aCodec::aac)
            encoder->bit_rate = 1000 * static_cast<std::int64_t> (settings.bitrateKbps > 0 ? settings.bitrateKbps
                                                                                           : defaultAacBitrateKbps);
        else
            encoder->bits_per_raw_sample = settings.bitsPerSample;

        // Puts the codec's setup data in extradata, which addStream() copies for the file's
        // header; it has to be set before the encoder is opened.
        if (globalHeader)
            encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

        if (const auto error = avcodec_open2 (encoder.get(), codec, nullptr); error < 0)
            throw Failure { juce::String ("cannot code ") + codecName (settings.codec) + " at " +
                            juce::String (rateHz) + " Hz with " + juce::String (settings.numChannels) +
                            " channels: " + codecErrorText (error) };

        return encoder;
    }

    class M4aSink : public BlockSink
    {
    public:
        M4aSink (const juce::File& targetFile, const M4aSettings& settingsToUse)
            : target (targetFile), settings (settingsToUse), temporary (targetFile, juce::TemporaryFile::useHiddenFile)
        {
            prepareCodecLibrary();
            openMuxer();
            // The muxer must exist by now for its flags, and the encoder must be open before
            // addStream() copies its parameters and makeFrame() reads its frame size.
            encoder = openEncoder (settings, (muxer->oformat->flags & AVFMT_GLOBALHEADER) != 0);
            addStream();
            frame = makeFrame();
            packet.reset (av_packet_alloc());
        }

        void write (const juce::AudioBuffer<float>& blocks) override
        {
            const auto total = blocks.getNumSamples();
            // Converted once for the whole block, as the loop reads the same pointers on each
            // pass. Without toIntegers the frame takes floats, which matches AAC's sample format;
            // ALAC needs the integers.
            const auto** integers = settings.toIntegers != nullptr ? settings.toIntegers (blocks, total) : nullptr;

            for (int start = 0; start < total;)
            {
                // Takes what the frame has room for or what is left of the block: with 1000 of
                // 1024 samples framed, a block of 100 goes in as 24, which completes the frame,
                // then 76.
                const auto length = std::min (frame->nb_samples - framedSamples, total - start);
                copyIntoFrame (blocks, integers, start, length);
                start += length;
                framedSamples += length;

                if (framedSamples == frame->nb_samples)
                    encodeFrame();
            }
        }

        void commit() override
        {
            if (framedSamples > 0)
            {
                frame->nb_samples = framedSamples; // the last frame, short
                encodeFrame();
            }

            // The encoder may hold packets back, so they are drained before the trailer ends the
            // file.
            send (nullptr);

            // The close is checked, and precedes the rename, because it flushes buffered bytes and
            // that can still fail.
            if (av_write_trailer (muxer.get()) < 0 || avio_closep (&muxer->pb) < 0)
                throw diskFull();

            if (! temporary.overwriteTargetFileWithTemporary())
                throw Failure { "cannot write " + printedName (target) };
        }

        juce::String describe() const override
        {
            return settings.description;
        }

    private:
        void openMuxer()
        {
            // "file:" keeps a colon in the name from being read as a protocol.
            const auto url = "file:" + temporary.getFile().getFullPathName();
            AVFormatContext* made = nullptr;

            if (avformat_alloc_output_context2 (&made, nullptr, "ipod", url.toRawUTF8()) < 0)
                throw Failure { "this FFmpeg has no ipod (.m4a) muxer" };

            muxer.reset (made);

            if (avio_open (&muxer->pb, url.toRawUTF8(), AVIO_FLAG_WRITE) < 0)
                throw Failure { "cannot write in the folder " + printedName (target.getParentDirectory()) };

            for (const auto& [key, value] : settings.tags)
                av_dict_set (&muxer->metadata, key.toRawUTF8(), value.toRawUTF8(), 0);
        }

        void addStream()
        {
            stream = avformat_new_stream (muxer.get(), nullptr);

            if (stream == nullptr || avcodec_parameters_from_context (stream->codecpar, encoder.get()) < 0)
                throw Failure { "cannot write " + printedName (target) };

            // This is only a proposal: avformat_write_header may choose another time base, which
            // is why send() rescales.
            stream->time_base = encoder->time_base;
            AVDictionary* options = nullptr;
            // Moves the index ahead of the audio when the trailer is written, so playback can
            // start before the whole file has arrived.
            av_dict_set (&options, "movflags", "+faststart", 0);
            // The edit list's length in samples, where the default of 1000 a second rounds it to ms.
            av_dict_set_int (&options, "movie_timescale", encoder->sample_rate, 0);
            const auto error = avformat_write_header (muxer.get(), &options);
            av_dict_free (&options);

            if (error < 0)
                throw Failure { "cannot write " + printedName (target) + ": " + codecErrorText (error) };
        }

        Owned<AVFrame> makeFrame() const
        {
            Owned<AVFrame> made (av_frame_alloc());
            made->nb_samples = encoder->frame_size;
            made->format = encoder->sample_fmt;
            av_channel_layout_copy (&made->ch_layout, &encoder->ch_layout);

            if (av_frame_get_buffer (made.get(), 0) < 0)
                throw Failure { "out of memory for " + printedName (target) };

            return made;
        }

        void copyIntoFrame (const juce::AudioBuffer<float>& blocks, const int** integers, int start, int length)
        {
            // The encoder may still refer to the previous frame's samples; the frame then gets a
            // new buffer instead of overwriting them. Once per frame is enough, as only sending
            // shares it.
            if (framedSamples == 0 && av_frame_make_writable (frame.get()) < 0)
                throw Failure { "out of memory for " + printedName (target) };

            for (int channel = 0; channel < settings.numChannels; ++channel)
            {
                auto* plane = frame->extended_data[channel];

                if (integers == nullptr)
                    std::copy_n (blocks.getReadPointer (channel, start),
                                 length,
                                 reinterpret_cast<float*> (plane) + framedSamples);
                else if (settings.bitsPerSample == 16)
                    std::transform (integers[channel] + start,
                                    integers[channel] + start + length,
                                    reinterpret_cast<std::int16_t*> (plane) + framedSamples,
                                    [] (int sample) { return static_cast<std::int16_t> (sample >> 16); });
                else
                    std::copy_n (integers[channel] + start,
                                 length,
                                 reinterpret_cast<std::int32_t*> (plane) + framedSamples);
            }
        }

        void encodeFrame()
        {
            // Full frames of 1024 samples are stamped 0, 1024, 2048 and so on.
            frame->pts = encodedSamples;
            encodedSamples += frame->nb_samples;
            framedSamples = 0;
            send (frame.get());
        }

        // Hands the encoder a frame (nullptr: the end) and muxes the packets it has ready.
        void send (const AVFrame* toEncode)
        {
            if (avcodec_send_frame (encoder.get(), toEncode) < 0)
                throw Failure { juce::String ("cannot code ") + codecName (settings.codec) + " for " +
                                printedName (target) };

            // A frame may yield no packet or several; the loop ends when the encoder wants more
            // input or has been drained.
            while (avcodec_receive_packet (encoder.get(), packet.get()) == 0)
            {
                av_packet_rescale_ts (packet.get(), encoder->time_base, stream->time_base);
                packet->stream_index = stream->index;

                // Output is buffered, so a failed write may show only in pb->error.
                if (av_write_frame (muxer.get(), packet.get()) < 0 || muxer->pb->error < 0)
                    throw diskFull();

                av_packet_unref (packet.get());
            }
        }

        Failure diskFull() const
        {
            return { "cannot write " + printedName (target) + " (is the disk full?)" };
        }

        juce::File target;
        M4aSettings settings;
        juce::TemporaryFile temporary; // deleted with this sink unless commit() renamed it
        // Declared after temporary and so destroyed before it, which closes the file before the
        // temporary is deleted.
        Owned<AVFormatContext> muxer;
        Owned<AVCodecContext> encoder;
        AVStream* stream = nullptr; // the muxer's
        Owned<AVFrame> frame;
        Owned<AVPacket> packet;
        // Samples per channel waiting in frame; write() leaves it below nb_samples.
        int framedSamples = 0;
        std::int64_t encodedSamples = 0;
    };
} // namespace

// The encoder is opened and the header written here, so a refused rate or an unwritable folder
// throws before any audio is passed in.
std::unique_ptr<BlockSink> makeM4aSink (const juce::File& target, const M4aSettings& settings)
{
    return std::make_unique<M4aSink> (target, settings);
}

} // namespace quenvar::render
