/*
 * Encodes blocks of float audio with FFmpeg and muxes the packets into a temporary file or an open
 * descriptor. Construction opens the bytes, the muxer, the encoder and, where the rates differ, a
 * resampler, and writes the container's header. Each write() then fills one reused frame, which is
 * encoded whenever it is full. commit() must come last: it drains resampler, frame and encoder in
 * that order, writes the trailer and, for a file, renames it onto the target. Failures are thrown
 * as Failure along the way.
 */
#include "output/CodecSink.h"

#include "base/DescriptorWrite.h"
#include "base/Failure.h"
#include "base/PrintedNames.h"
#include "input/CodecLibrary.h"
#include "input/CodecObjects.h"

// FFmpeg's headers are plain C and don't declare C linkage for C++ themselves.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace quenvar::render
{
namespace
{
    // The using declaration keeps the base's overloads visible, which the two operators declared
    // here would otherwise hide.
    struct LibraryFreer : CodecObjectFreer
    {
        using CodecObjectFreer::operator();

        void operator() (AVFormatContext* muxer) const
        {
            avformat_free_context (muxer);
        }
        void operator() (SwrContext* resampler) const
        {
            swr_free (&resampler);
        }
    };

    template <typename Object>
    using Owned = std::unique_ptr<Object, LibraryFreer>;

    // A file's bytes are closed with it; a stream's context and its buffer are only freed.
    void closeFileBytes (AVIOContext* bytes)
    {
        avio_closep (&bytes);
    }

    void freeStreamBytes (AVIOContext* bytes)
    {
        // The buffer is freed through the context, not through the pointer first allocated,
        // because libavformat may have replaced it since.
        av_freep (&bytes->buffer);
        avio_context_free (&bytes);
    }

    using OwnedBytes = std::unique_ptr<AVIOContext, void (*) (AVIOContext*)>;

    constexpr int pcmFrameSamples = 4096; // for encoders that take frames of any length
    constexpr int streamBufferBytes = 1 << 16;

    // An encoder without a list is taken to accept any rate; a list ends with 0.
    bool takesRate (const AVCodec& codec, int rateHz)
    {
        if (codec.supported_samplerates == nullptr)
            return true;

        for (const auto* rate = codec.supported_samplerates; *rate != 0; ++rate)
            if (*rate == rateHz)
                return true;

        return false;
    }

    // Walks the list without a null check, so call it only after takesRate() has refused a rate,
    // which implies that there is a list.
    juce::String rateList (const AVCodec& codec)
    {
        juce::StringArray rates;

        for (const auto* rate = codec.supported_samplerates; *rate != 0; ++rate)
            rates.add (juce::String (*rate));

        return rates.joinIntoString (", ");
    }

    // Of the sample formats the encoder takes, the one for these samples: floats, or integers
    // of 16 bits or (wider) of 32, planar where it can.
    AVSampleFormat sampleFormatFor (const AVCodec& codec, int bitsPerSample)
    {
        // Zero bits stands for float samples. A 24-bit render falls to the last pair and travels
        // in 32-bit samples.
        const auto wanted = bitsPerSample == 0    ? std::pair { AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT }
                            : bitsPerSample == 16 ? std::pair { AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S16 }
                                                  : std::pair { AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_S32 };

        // The whole list is searched for the planar format before the interleaved one is tried, so
        // the encoder's own order doesn't matter.
        for (const auto choice : { wanted.first, wanted.second })
            for (const auto* format = codec.sample_fmts; format != nullptr && *format != AV_SAMPLE_FMT_NONE; ++format)
                if (*format == choice)
                    return choice;

        return AV_SAMPLE_FMT_NONE;
    }

    const AVCodec& encoderFor (const CodecDescription& codec)
    {
        const auto* encoder = avcodec_find_encoder_by_name (codec.encoder);

        if (encoder == nullptr)
            throw Failure { juce::String ("this FFmpeg has no ") + codec.name + " encoder (" + codec.encoder + ")" };

        return *encoder;
    }

    // The render's own rate wins if the encoder takes it; otherwise the codec's resampledToHz is
    // used, if it has one. With an encoder listing 48000 but not 96000 and resampledToHz at 48000,
    // a 96000 Hz render is coded at 48000.
    int codedRateFor (const AVCodec& encoder, const CodecDescription& codec, double sampleRateHz)
    {
        const auto rateHz = juce::roundToInt (sampleRateHz);

        if (takesRate (encoder, rateHz))
            return rateHz;

        if (codec.resampledToHz > 0)
            return codec.resampledToHz;

        throw Failure { juce::String (codec.name) + " codes " + rateList (encoder) + " Hz, not " +
                        juce::String (rateHz) + " Hz; resample the input first" };
    }

    // Checks just a bitrate that was asked for: 0 means the codec's default, which passes
    // unchecked, as does a codec that gives no range. Both ends of the range are allowed.
    void checkBitrate (const CodecSinkSettings& settings, int bitrateKbps)
    {
        if (settings.bitrateKbps == 0 || ! settings.codec.bitrates)
            return;

        const auto range = settings.codec.bitrates (settings.sampleRateHz, settings.numChannels);

        if (bitrateKbps < range.lowestKbps || bitrateKbps > range.highestKbps)
            throw Failure { juce::String (settings.codec.name) + " file at " +
                            juce::String (juce::roundToInt (settings.sampleRateHz)) + " Hz with " +
                            juce::String (settings.numChannels) + " channels takes " + juce::String (range.lowestKbps) +
                            " to " + juce::String (range.highestKbps) + " kb/s, not " + juce::String (bitrateKbps) };
    }

    // The encoder for the settings, opened; the muxer's wish for a global header is asked first.
    Owned<AVCodecContext> openEncoder (const CodecSinkSettings& settings, bool globalHeader)
    {
        const auto& codec = settings.codec;
        const auto* encoder = &encoderFor (codec);
        const auto rateHz = codedRateFor (*encoder, codec, settings.sampleRateHz);
        const auto bitrateKbps = settings.bitrateKbps > 0 ? settings.bitrateKbps : codec.defaultBitrateKbps;
        checkBitrate (settings, bitrateKbps);

        Owned<AVCodecContext> context (avcodec_alloc_context3 (encoder));
        context->sample_rate = rateHz;
        // One tick per sample, so that a frame's timestamp is simply a count of samples.
        context->time_base = { 1, rateHz };
        context->sample_fmt = sampleFormatFor (*encoder, settings.bitsPerSample);
        av_channel_layout_default (&context->ch_layout, settings.numChannels);

        // Tells the encoder how many bits of a wider sample carry signal, such as 24 within 32.
        if (settings.bitsPerSample > 0)
            context->bits_per_raw_sample = settings.bitsPerSample;

        // A codec with a quality setting is coded by quality, and the bitrate is then not passed
        // on. FFmpeg expects the quality in lambda units, 118 to a step, so 2 becomes 236.
        if (codec.quality)
        {
            context->flags |= AV_CODEC_FLAG_QSCALE;
            context->global_quality = *codec.quality * FF_QP2LAMBDA;
        }
        else if (bitrateKbps > 0)
        {
            context->bit_rate = 1000 * static_cast<std::int64_t> (bitrateKbps);
        }

        // Some containers keep the codec's setup data once in their header instead of in the
        // packets. The encoder must know this before it is opened.
        if (globalHeader)
            context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

        // Without a usable sample format the encoder isn't opened at all; EINVAL then takes the
        // same path to the message as a refusal by avcodec_open2.
        const auto error = context->sample_fmt == AV_SAMPLE_FMT_NONE ? AVERROR (EINVAL)
                                                                     : avcodec_open2 (context.get(), encoder, nullptr);
        if (error < 0)
            throw Failure { juce::String ("cannot code ") + codec.name + " at " + juce::String (rateHz) + " Hz with " +
                            juce::String (settings.numChannels) + " channels: " + codecErrorText (error) };

        return context;
    }

    // Planar float at the render's rate into the rate the encoder codes.
    Owned<SwrContext> openResampler (AVCodecContext& encoder, int fromRateHz)
    {
        SwrContext* made = nullptr;
        // Output and input share layout and sample format, so only the rate changes.
        const auto set = swr_alloc_set_opts2 (&made,
                                              &encoder.ch_layout,
                                              AV_SAMPLE_FMT_FLTP,
                                              encoder.sample_rate,
                                              &encoder.ch_layout,
                                              AV_SAMPLE_FMT_FLTP,
                                              fromRateHz,
                                              0,
                                              nullptr);
        // Owned before the checks, so that a failed swr_init doesn't leak it.
        Owned<SwrContext> resampler (made);

        if (set < 0 || swr_init (resampler.get()) < 0)
            throw Failure { "cannot resample " + juce::String (fromRateHz) + " Hz to " +
                            juce::String (encoder.sample_rate) + " Hz" };

        return resampler;
    }

    // The callback libavformat calls to empty its buffer. It reports either the full count or an
    // error, never a partial write; the error then stays in the context, where send() and commit()
    // look for it.
    int writeToStream (void* descriptor, std::uint8_t* data, int numBytes)
    {
        const auto written = writeToDescriptor (*static_cast<int*> (descriptor),
                                                reinterpret_cast<const char*> (data),
                                                static_cast<size_t> (numBytes));
        return written ? numBytes : AVERROR (EPIPE);
    }

    // Serves files and streams alike: a file has temporary and target set, a stream has output and
    // descriptor. The shared code tells them apart by testing those pointers.
    class CodecSink : public BlockSink
    {
    public:
        // Into a hidden temporary file beside target.
        CodecSink (const juce::File& targetFile, const CodecSinkSettings& settingsToUse)
            : settings (settingsToUse),
              target (targetFile),
              temporary (std::make_unique<juce::TemporaryFile> (targetFile, juce::TemporaryFile::useHiddenFile))
        {
            prepareCodecLibrary();
            const auto url = "file:" + temporary->getFile().getFullPathName(); // a colon is no protocol
            AVIOContext* opened = nullptr;

            if (avio_open (&opened, url.toRawUTF8(), AVIO_FLAG_WRITE) < 0)
                throw Failure { "cannot write in the folder " + printedName (target.getParentDirectory()) };

            bytes = OwnedBytes (opened, closeFileBytes);
            open (url);
        }

        CodecSink (std::unique_ptr<StreamedOutput> outputToUse, const CodecSinkSettings& settingsToUse)
            : settings (settingsToUse), output (std::move (outputToUse)), descriptor (output->descriptor())
        {
            prepareCodecLibrary();
            // Must come from av_malloc, since libavformat may free or replace the buffer itself.
            auto* buffer = static_cast<std::uint8_t*> (av_malloc (streamBufferBytes));
            // The context keeps the address of the descriptor member, so the sink must not move in
            // memory while the context lives.
            bytes = OwnedBytes (
                avio_alloc_context (buffer, streamBufferBytes, 1, &descriptor, nullptr, writeToStream, nullptr),
                freeStreamBytes);

            if (bytes == nullptr)
            {
                // A failed avio_alloc_context doesn't take the buffer over, so it is still to be
                // freed here.
                av_free (buffer);
                throw std::bad_alloc();
            }

            // Tells the muxer that it can't go back to fill in sizes once the bytes are out.
            bytes->seekable = 0;
            open ({});
        }

        void write (const juce::AudioBuffer<float>& blocks) override
        {
            const auto total = blocks.getNumSamples();

            // The resampler takes planar floats, so it gets the blocks as they are. Without one,
            // toIntegers converts them if it is set, which selects the integer version of feed().
            if (resampler != nullptr)
                resampleAndFeed (blocks.getArrayOfReadPointers(), total);
            else if (settings.toIntegers != nullptr)
                feed (settings.toIntegers (blocks, total), total);
            else
                feed (blocks.getArrayOfReadPointers(), total);
        }

        void commit() override
        {
            // Goes first, because the samples it releases may fill frames and leave a remainder
            // for the short frame below.
            if (resampler != nullptr)
                resampleAndFeed (nullptr, 0); // what the resampler still holds

            if (framedSamples > 0)
            {
                // The frame keeps this shorter length, so nothing can be written after commit().
                frame->nb_samples = framedSamples; // the last frame, short
                encodeFrame();
            }

            // Makes the encoder give up the packets it was holding back; they have to be muxed
            // before the trailer.
            send (nullptr);

            if (av_write_trailer (muxer.get()) < 0)
                throw writeFailure();

            avio_flush (bytes.get());

            // Checked after the flush, which is where the last buffered bytes can fail. Closing
            // the bytes below reports nothing.
            if (bytes->error < 0)
                throw writeFailure();

            // The muxer outlives the bytes from here on and must not keep a pointer to them.
            muxer->pb = nullptr;
            bytes.reset(); // a file closed before it is renamed

            // The target is not touched until this point, so a render that throws earlier leaves
            // an existing file as it was.
            if (temporary != nullptr && ! temporary->overwriteTargetFileWithTemporary())
                throw Failure { "cannot write " + printedName (target) };
        }

        juce::String describe() const override
        {
            return settings.description;
        }

    private:
        // A file's URL, which the MP4 muxer reads back to move its index in front.
        void open (const juce::String& url)
        {
            // The order matters: the muxer's format decides whether the encoder needs a global
            // header, and the stream copies its parameters from the opened encoder.
            openMuxer (url);
            encoder = openEncoder (settings, (muxer->oformat->flags & AVFMT_GLOBALHEADER) != 0);

            if (encoder->sample_rate != juce::roundToInt (settings.sampleRateHz))
                resampler = openResampler (*encoder, juce::roundToInt (settings.sampleRateHz));

            addStream();
            frame = makeFrame();
            packet.reset (av_packet_alloc());
        }

        void openMuxer (const juce::String& url)
        {
            AVFormatContext* made = nullptr;
            const auto* name = url.isEmpty() ? nullptr : url.toRawUTF8();

            if (avformat_alloc_output_context2 (&made, nullptr, settings.codec.muxer, name) < 0)
                throw Failure { juce::String ("this FFmpeg has no ") + settings.codec.muxer + " muxer" };

            muxer.reset (made);
            muxer->pb = bytes.get();
            muxer->flags |= AVFMT_FLAG_CUSTOM_IO; // the bytes' context is this sink's to free

            // The tags have to be in place before addStream() writes the header.
            for (const auto& [key, value] : settings.tags)
                av_dict_set (&muxer->metadata, key.toRawUTF8(), value.toRawUTF8(), 0);
        }

        void addStream()
        {
            stream = avformat_new_stream (muxer.get(), nullptr);

            if (stream == nullptr || avcodec_parameters_from_context (stream->codecpar, encoder.get()) < 0)
                throw Failure { "cannot write " + name() };

            stream->time_base = encoder->time_base;
            AVDictionary* options = nullptr;

            for (const auto& [key, value] : settings.codec.muxerOptions)
                av_dict_set (&options, key.toRawUTF8(), value.toRawUTF8(), 0);

            // The muxer may choose another time base for the stream here, which is why send()
            // rescales timestamps. The call also leaves the options it didn't recognise in the
            // dictionary, so that is freed whatever the result.
            const auto error = avformat_write_header (muxer.get(), &options);
            av_dict_free (&options);

            if (error < 0)
                throw Failure { "cannot write " + name() + ": " + codecErrorText (error) };
        }

        Owned<AVFrame> makeFrame() const
        {
            const auto variable = (encoder->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) != 0;
            Owned<AVFrame> made (av_frame_alloc());
            // An encoder with a fixed frame size, say 1152, gets frames of just that length;
            // others get 4096 samples at a time.
            made->nb_samples = encoder->frame_size > 0 && ! variable ? encoder->frame_size : pcmFrameSamples;
            made->format = encoder->sample_fmt;
            av_channel_layout_copy (&made->ch_layout, &encoder->ch_layout);

            if (av_frame_get_buffer (made.get(), 0) < 0)
                throw Failure { "out of memory for " + name() };

            return made;
        }

        void resampleAndFeed (const float* const* channels, int numSamples)
        {
            // An upper bound that includes what the resampler still holds from earlier calls. It
            // can be 0, so the buffer is given at least one sample, while swr_convert is still
            // told the true room.
            const auto room = swr_get_out_samples (resampler.get(), numSamples);
            resampled.setSize (settings.numChannels, std::max (room, 1), false, false, true);
            std::vector<std::uint8_t*> into;
            std::vector<const std::uint8_t*> from;

            for (int channel = 0; channel < settings.numChannels; ++channel)
            {
                into.push_back (reinterpret_cast<std::uint8_t*> (resampled.getWritePointer (channel)));

                if (channels != nullptr)
                    from.push_back (reinterpret_cast<const std::uint8_t*> (channels[channel]));
            }

            // Null input makes the resampler release its remaining samples. It may return fewer
            // than the room allowed, so just the count it made is fed on.
            const auto made = swr_convert (resampler.get(),
                                           into.data(),
                                           room,
                                           channels != nullptr ? from.data() : nullptr,
                                           numSamples);
            if (made < 0)
                throw Failure { "cannot resample for " + name() };

            feed (resampled.getArrayOfReadPointers(), made);
        }

        template <typename Sample>
        void feed (const Sample* const* channels, int total)
        {
            // Cuts the block to the room left in the frame. With 1000 of 4096 samples filled, a
            // block of 10000 is taken as 3096, 4096 and 2808, and the last part waits in the frame
            // for the next call.
            for (int start = 0; start < total;)
            {
                const auto length = std::min (frame->nb_samples - framedSamples, total - start);
                copyIntoFrame (channels, start, length);
                start += length;
                framedSamples += length;

                if (framedSamples == frame->nb_samples)
                    encodeFrame();
            }
        }

        // Floats as they are; full-scale integers to 16 bits by their top half, or as they are.
        template <typename Sample>
        void copyIntoFrame (const Sample* const* channels, int start, int length)
        {
            // The encoder may still hold a reference to the buffer of the frame sent before; this
            // gives the frame its own copy, so the new samples don't overwrite audio not yet
            // coded. A part-filled frame hasn't been sent, so once per frame is enough.
            if (framedSamples == 0 && av_frame_make_writable (frame.get()) < 0)
                throw Failure { "out of memory for " + name() };

            const auto planar = av_sample_fmt_is_planar (encoder->sample_fmt) != 0;
            const auto step = planar ? 1 : settings.numChannels;

            for (int channel = 0; channel < settings.numChannels; ++channel)
            {
                // Planar frames have a plane for each channel; interleaved ones share plane 0.
                // With 10 stereo samples already in an interleaved frame, the second channel
                // starts at 10 * 2 + 1 = 21 and moves on by 2.
                const auto first = static_cast<size_t> (framedSamples * step + (planar ? 0 : channel));
                auto* plane = frame->extended_data[planar ? channel : 0];
                const auto* source = channels[channel] + start;

                // Floats are stored unconverted, so this relies on the encoder having a float
                // format, as sampleFormatFor() picks for 0 bits. For integers, the shift by 16
                // turns 0x12345678 into 0x1234.
                if constexpr (std::is_same_v<Sample, float>)
                    store (source, length, reinterpret_cast<float*> (plane) + first, step, [] (float s) { return s; });
                else if (encoder->sample_fmt == AV_SAMPLE_FMT_S16 || encoder->sample_fmt == AV_SAMPLE_FMT_S16P)
                    store (source,
                           length,
                           reinterpret_cast<std::int16_t*> (plane) + first,
                           step,
                           [] (int s) { return static_cast<std::int16_t> (s >> 16); });
                else
                    store (source,
                           length,
                           reinterpret_cast<std::int32_t*> (plane) + first,
                           step,
                           [] (int s) { return s; });
            }
        }

        template <typename Source, typename Destination, typename Convert>
        static void store (const Source* source, int length, Destination* destination, int step, Convert&& convert)
        {
            for (int i = 0; i < length; ++i, destination += step)
                *destination = convert (source[i]);
        }

        void encodeFrame()
        {
            // Timestamps run on without gaps: frames of 1024 samples get 0, 1024, 2048. The frame
            // counts as empty from here on, so the next samples start at its beginning.
            frame->pts = encodedSamples;
            encodedSamples += frame->nb_samples;
            framedSamples = 0;
            send (frame.get());
        }

        // Hands the encoder a frame (nullptr: the end) and muxes the packets it has ready.
        void send (const AVFrame* toEncode)
        {
            if (avcodec_send_frame (encoder.get(), toEncode) < 0)
                throw Failure { juce::String ("cannot code ") + settings.codec.name + " for " + name() };

            // One frame may yield no packet or several. Taking out what is ready each time leaves
            // the encoder able to accept the next frame.
            while (avcodec_receive_packet (encoder.get(), packet.get()) == 0)
            {
                // From samples to the stream's own ticks: at 48000 Hz, 96000 becomes 2000 in a
                // time base of 1/1000.
                av_packet_rescale_ts (packet.get(), encoder->time_base, stream->time_base);
                packet->stream_index = stream->index;

                // A failed write can show up in the bytes' context alone, so both are checked.
                if (av_write_frame (muxer.get(), packet.get()) < 0 || bytes->error < 0)
                    throw writeFailure();

                // av_write_frame leaves the packet with its caller, so its data is released here
                // before the packet is used again.
                av_packet_unref (packet.get());
            }
        }

        juce::String name() const
        {
            return output != nullptr ? output->target().describe() : printedName (target);
        }

        // Returned and not thrown, so that callers throw it themselves. The likely cause it
        // suggests differs between a stream and a file.
        Failure writeFailure() const
        {
            if (output != nullptr)
                return { "cannot write to " + name() + " (was it closed?)" };

            return { "cannot write " + name() + " (is the disk full?)" };
        }

        CodecSinkSettings settings;
        juce::File target;
        std::unique_ptr<juce::TemporaryFile> temporary; // a file's; deleted unless commit() renamed it
        std::unique_ptr<StreamedOutput> output;         // a stream's
        int descriptor = -1;
        OwnedBytes bytes { nullptr, closeFileBytes }; // outlives the muxer that writes into it
        Owned<AVFormatContext> muxer;                 // declared after the bytes, so freed before them
        Owned<AVCodecContext> encoder;
        Owned<SwrContext> resampler; // only where the encoder codes another rate
        // A member so that its memory is reused from block to block.
        juce::AudioBuffer<float> resampled;
        AVStream* stream = nullptr; // the muxer's
        Owned<AVFrame> frame;
        Owned<AVPacket> packet;
        // Samples per channel waiting in the frame; below the frame's length between calls.
        int framedSamples = 0;
        // Samples per channel sent so far, at the encoder's rate; the next frame's timestamp.
        std::int64_t encodedSamples = 0;
    };
} // namespace

// Gives the rate a sink would code at without opening one, by the same rule as openEncoder(), and
// throws the same failures for a missing encoder or a rate that can't be coded.
int codedSampleRateHz (const CodecDescription& codec, double sampleRateHz)
{
    return codedRateFor (encoderFor (codec), codec, sampleRateHz);
}

std::unique_ptr<BlockSink> makeCodecSink (const juce::File& target, const CodecSinkSettings& settings)
{
    return std::make_unique<CodecSink> (target, settings);
}

// The sink takes ownership of the output and keeps it for as long as it lives, since it writes
// through the output's descriptor.
std::unique_ptr<BlockSink> makeCodecSink (std::unique_ptr<StreamedOutput> output, const CodecSinkSettings& settings)
{
    return std::make_unique<CodecSink> (std::move (output), settings);
}

} // namespace quenvar::render
