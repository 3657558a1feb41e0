#include "input/CodecSource.h"

#include "base/Failure.h"
#include "base/Interrupt.h"
#include "input/CodecLibrary.h"
#include "input/CodecObjects.h"
#include "input/InputBytes.h"
#include "input/Mp4Index.h"
#include "input/Packed24.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace quenvar::render
{
namespace
{
    // A damaged stretch makes the decoder refuse a packet or two; a stream it refuses this many
    // times in a row is not one it can decode.
    constexpr int maximumDecodeErrorsInARow = 100;

    // The bytes of a PCM packet: more than InputBytes' buffer holds, so that libavformat reads
    // each straight into the packet, and a multiple of 16 frames of every frame size of mono or
    // stereo PCM (1, 2, 3, 4, 6, 8 or 16 bytes), so that each frame starts where the pipeline's
    // chunks of 32768 do and libswresample converts it with its vector code, which wants aligned
    // samples.
    constexpr std::int64_t pcmPacketBytes = 16 * 48 * 128;
    // The WAV demuxer finds S/PDIF-wrapped AC-3 or DTS in its header's read-ahead; the stream
    // search after it needs no more than a packet's start of the samples.
    constexpr std::int64_t wavProbeBytes = 2048;

    // The sample format in which a PCM coding's packets hold their samples, where libswresample
    // takes it as it is (on this little-endian machine); none for any other coding.
    AVSampleFormat packetSampleFormat (AVCodecID coding)
    {
        static_assert (AV_HAVE_BIGENDIAN == 0, "the packets' samples are little-endian");

        const std::pair<AVCodecID, AVSampleFormat> formats[] = {
            { AV_CODEC_ID_PCM_U8, AV_SAMPLE_FMT_U8 },     { AV_CODEC_ID_PCM_S16LE, AV_SAMPLE_FMT_S16 },
            { AV_CODEC_ID_PCM_S32LE, AV_SAMPLE_FMT_S32 }, { AV_CODEC_ID_PCM_F32LE, AV_SAMPLE_FMT_FLT },
            { AV_CODEC_ID_PCM_F64LE, AV_SAMPLE_FMT_DBL },
        };

        for (const auto& [id, format] : formats)
            if (id == coding)
                return format;

        return AV_SAMPLE_FMT_NONE;
    }

    struct FormatCloser
    {
        void operator() (AVFormatContext* format) const
        {
            avformat_close_input (&format);
        }
    };

    struct LibraryFreer : CodecObjectFreer
    {
        using CodecObjectFreer::operator();

        void operator() (SwrContext* resampler) const
        {
            swr_free (&resampler);
        }
    };

    template <typename Object>
    using Owned = std::unique_ptr<Object, LibraryFreer>;

    int stopWhenInterrupted (void*)
    {
        return pendingInterrupt() != 0 ? 1 : 0;
    }

    // Opens the container by its content; nothing when the libraries do not recognise it.
    std::unique_ptr<AVFormatContext, FormatCloser> openContainer (const InputBytes& bytes)
    {
        auto* format = avformat_alloc_context();

        if (format == nullptr)
            throw std::bad_alloc();

        format->pb = bytes.context();
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        format->interrupt_callback = { stopWhenInterrupted, nullptr };

        // PCM demuxers cut packets of 4 KiB by default: each costs a frame and a conversion.
        AVDictionary* options = nullptr;
        av_dict_set_int (&options, "max_size", pcmPacketBytes, 0);

        // On failure the library frees the context itself.
        const auto opened = avformat_open_input (&format, "", nullptr, &options);
        av_dict_free (&options);

        if (opened < 0)
        {
            throwIfInterrupted();
            return nullptr;
        }

        std::unique_ptr<AVFormatContext, FormatCloser> container { format };

        // The stream search would read a WAV's samples up to the probe size (5 MB) to look for
        // S/PDIF-wrapped DTS or MP3 there again: a fifth of a plain render's time, and 4 ms of every
        // file's still at 256 KiB.
        if (std::strcmp (format->iformat->name, "wav") == 0)
            format->probesize = wavProbeBytes;

        // Some containers (raw AAC, Matroska) describe their audio only in its first packets.
        if (avformat_find_stream_info (format, nullptr) < 0)
            throwIfInterrupted();

        return container;
    }

    const AVStream* firstAudioStream (const AVFormatContext& format)
    {
        for (unsigned int i = 0; i < format.nb_streams; ++i)
            if (format.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                return format.streams[i];

        return nullptr;
    }

    // A lossy coder primes its first frame and pads its last, and most containers count those
    // in the duration; MP4's edit list gives the samples presented, as Vorbis's last granule
    // position does in Ogg, and a lossless coding has nothing to prime.
    bool durationCountsPresentedSamples (const AVFormatContext& format, const AVStream& stream)
    {
        const auto* coding = avcodec_descriptor_get (stream.codecpar->codec_id);
        const auto vorbisInOgg =
            std::strcmp (format.iformat->name, "ogg") == 0 && stream.codecpar->codec_id == AV_CODEC_ID_VORBIS;
        return std::strncmp (format.iformat->name, "mov,", 4) == 0 || vorbisInOgg ||
               (coding != nullptr && (coding->props & AV_CODEC_PROP_LOSSLESS) != 0);
    }

    // The samples the container says the stream presents: only a duration counted to a sample
    // or finer and not guessed from the bit rate. Else unknown.
    juce::int64 presentedLength (const AVFormatContext& format, const AVStream& stream, int sampleRate)
    {
        const auto base = stream.time_base;
        const auto sampleAccurate = base.num > 0 && static_cast<juce::int64> (base.num) * sampleRate <= base.den;

        if (stream.duration == AV_NOPTS_VALUE || stream.duration <= 0 || ! sampleAccurate ||
            format.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE ||
            ! durationCountsPresentedSamples (format, stream))
            return StreamInfo::unknownLength;

        return av_rescale_q (stream.duration, base, AVRational { 1, sampleRate });
    }

    // A tag as the file holds it: JUCE's conversion reads past text that is not UTF-8.
    bool holdsUtf8 (const char* text)
    {
        const auto length = std::strlen (text);
        return length <= mostBytesAllocatedAtOnce &&
               juce::CharPointer_UTF8::isValidString (text, static_cast<int> (length));
    }

    AudioMetadata tagsOf (const AVFormatContext& format, const AVStream& stream)
    {
        const std::pair<Tag, const char*> names[] = {
            { Tag::title, "title" },     { Tag::artist, "artist" }, { Tag::album, "album" },
            { Tag::comment, "comment" }, { Tag::date, "date" },
        };
        AudioMetadata metadata;

        for (const auto& [tag, key] : names)
            for (const auto* dictionary : { format.metadata, stream.metadata })
                if (const auto* entry = av_dict_get (dictionary, key, nullptr, 0);
                    entry != nullptr && metadata[tag].isEmpty() && holdsUtf8 (entry->value))
                    metadata[tag] = juce::String::fromUTF8 (entry->value);

        return metadata;
    }

    class CodecSource : public BlockSource
    {
    public:
        static std::unique_ptr<BlockSource>
        open (std::unique_ptr<InputBytes> bytes, const juce::String& name, const FileFacts& facts = {})
        {
            prepareCodecLibrary();
            auto container = openContainer (*bytes);

            if (container == nullptr)
                return nullptr;

            const auto* stream = firstAudioStream (*container);

            if (stream == nullptr)
                throw Failure { name + " holds no audio stream" };

            return std::unique_ptr<BlockSource> (
                new CodecSource (std::move (bytes), std::move (container), *stream, name, facts));
        }

        const StreamInfo& info() const override
        {
            return description;
        }

        std::optional<Truncation> truncation() const override
        {
            return cut;
        }

        int read (juce::AudioBuffer<float>& block) override
        {
            auto wanted = block.getNumSamples();

            if (description.lengthKnown())
                wanted = static_cast<int> (std::min<juce::int64> (wanted, description.lengthInSamples - position));

            const auto filled = packed24FrameBytes > 0 ? readPacked24 (block, wanted)
                                : packetFrameBytes > 0 ? convertPackets (block, wanted)
                                                       : decodeInto (block, wanted);
            position += filled;

            if (filled < wanted)
                noteEnd();

            return filled;
        }

    private:
        CodecSource (std::unique_ptr<InputBytes> bytesToRead,
                     std::unique_ptr<AVFormatContext, FormatCloser> containerToRead,
                     const AVStream& stream,
                     const juce::String& inputName,
                     const FileFacts& facts)
            : bytes (std::move (bytesToRead)),
              container (std::move (containerToRead)),
              streamIndex (stream.index),
              name (inputName)
        {
            const auto& parameters = *stream.codecpar;
            const auto numChannels = parameters.ch_layout.nb_channels;

            if (numChannels > 2)
                throw Failure { channelCountRefusal (name, static_cast<juce::uint64> (numChannels)) };

            if (numChannels < 1 || parameters.sample_rate <= 0)
                throw Failure { name + " declares no " + (numChannels < 1 ? "channels" : "sample rate") +
                                "; the file is damaged" };

            if (packet == nullptr)
                throw std::bad_alloc();

            description.sampleRateHz = parameters.sample_rate;
            description.numChannels = numChannels;

            // Packed 24-bit PCM goes from the packet to the block in one pass (Packed24.h), and PCM
            // whose packets hold samples as libswresample takes them goes to it without the
            // decoder's copy.
            if (parameters.codec_id == AV_CODEC_ID_PCM_S24LE)
                packed24FrameBytes = 3 * numChannels;
            else if (const auto format = packetSampleFormat (parameters.codec_id); format != AV_SAMPLE_FMT_NONE)
            {
                packetFrameBytes = av_get_bytes_per_sample (format) * numChannels;
                openResampler (format);
            }
            else
                openDecoder (parameters, stream.time_base);

            for (unsigned int i = 0; i < container->nb_streams; ++i)
                if (static_cast<int> (i) != streamIndex)
                    container->streams[i]->discard = AVDISCARD_ALL;

            description.lengthInSamples = presentedLength (*container, stream, parameters.sample_rate);
            description.metadata = tagsOf (*container, stream);

            if (! description.lengthKnown())
                description.lengthInSamples = facts.declaredSamples;

            if (facts.metadata)
                description.metadata = facts.metadata (std::move (description.metadata), description.sampleRateHz);
        }

        void openDecoder (const AVCodecParameters& parameters, AVRational timeBase)
        {
            const auto* decoder = avcodec_find_decoder (parameters.codec_id);

            if (decoder == nullptr)
                throw Failure { name + " holds audio coded as " + avcodec_get_name (parameters.codec_id) +
                                ", which cannot be decoded" };

            codec.reset (avcodec_alloc_context3 (decoder));

            if (codec == nullptr || frame == nullptr)
                throw std::bad_alloc();

            codec->pkt_timebase = timeBase;

            auto result = avcodec_parameters_to_context (codec.get(), &parameters);

            if (result >= 0)
                result = avcodec_open2 (codec.get(), decoder, nullptr);

            if (result < 0)
                throw Failure { "cannot decode " + name + ": " + codecErrorText (result) };
        }

        int decodeInto (juce::AudioBuffer<float>& block, int wanted)
        {
            // What the converter holds of the last frame comes first.
            auto filled = resampler != nullptr ? convertInto (block, 0, wanted, nullptr, 0) : 0;

            while (filled < wanted && decodeNextFrame())
            {
                filled += convertInto (block,
                                       filled,
                                       wanted - filled,
                                       const_cast<const std::uint8_t**> (frame->extended_data),
                                       frame->nb_samples);
                av_frame_unref (frame.get());
            }

            return filled;
        }

        int convertPackets (juce::AudioBuffer<float>& block, int wanted)
        {
            auto filled = convertInto (block, 0, wanted, nullptr, 0);

            while (filled < wanted && readOwnPacket())
            {
                const std::uint8_t* samples[] { packet->data };
                filled += convertInto (block, filled, wanted - filled, samples, packet->size / packetFrameBytes);
            }

            return filled;
        }

        int readPacked24 (juce::AudioBuffer<float>& block, int wanted)
        {
            int filled = 0;

            while (filled < wanted && (packetFramesLeft() > 0 || readOwnPacket()))
            {
                const auto count = std::min (wanted - filled, packetFramesLeft());
                auto planes = planesOf (block, filled, count);
                packed24ToFloats (packet->data + packetFrame * packed24FrameBytes,
                                  description.numChannels,
                                  planes.data(),
                                  count);
                repeatLastChannel (block, filled, count);
                packetFrame += count;
                filled += count;
            }

            return filled;
        }

        int packetFramesLeft() const
        {
            return packet->size / packed24FrameBytes - packetFrame;
        }

        // The stream's next packet into packet; false at the end.
        bool readOwnPacket()
        {
            av_packet_unref (packet.get());
            packetFrame = 0;

            while (av_read_frame (container.get(), packet.get()) >= 0)
            {
                if (packet->stream_index == streamIndex)
                    return true;

                av_packet_unref (packet.get());
            }

            throwIfInterrupted();
            return false;
        }

        // The next frame of samples into frame; false once the stream has ended.
        bool decodeNextFrame()
        {
            for (;;)
            {
                const auto received = avcodec_receive_frame (codec.get(), frame.get());

                if (received == 0)
                {
                    errorsInARow = 0;
                    checkFrame();

                    if (frame->nb_samples > 0)
                        return true;

                    av_frame_unref (frame.get());
                }
                else if (received == AVERROR_EOF)
                    return false;
                else if (received == AVERROR (EAGAIN))
                    sendNextPacket();
                else
                    noteDecodeError (received);
            }
        }

        void sendNextPacket()
        {
            if (! readOwnPacket())
            {
                avcodec_send_packet (codec.get(), nullptr); // the end: the decoder gives what it holds
                return;
            }

            const auto sent = avcodec_send_packet (codec.get(), packet.get());
            av_packet_unref (packet.get());

            if (sent < 0)
                noteDecodeError (sent);
        }

        void noteDecodeError (int error)
        {
            if (++errorsInARow >= maximumDecodeErrorsInARow)
                throw Failure { "cannot decode " + name + " after sample " + juce::String (position) + ": " +
                                codecErrorText (error) };
        }

        void checkFrame()
        {
            if (frame->sample_rate != static_cast<int> (description.sampleRateHz) ||
                frame->ch_layout.nb_channels != description.numChannels ||
                (resampler != nullptr && frame->format != resamplerInputFormat))
                throw Failure { name + " changes its sample rate, channels or coding after sample " +
                                juce::String (position) + "; the tool reads one kind of audio to the end" };

            if (resampler == nullptr)
                openResampler (static_cast<AVSampleFormat> (frame->format));
        }

        // Where the stream's channels go in the block from offset, for space samples: a block of
        // fewer channels than the stream leaves the rest in unusedChannels.
        std::array<float*, 2> planesOf (juce::AudioBuffer<float>& block, int offset, int space)
        {
            std::array<float*, 2> planes {};
            unusedChannels.setSize (1, space, false, false, true);

            for (int channel = 0; channel < description.numChannels; ++channel)
                planes[static_cast<size_t> (channel)] = channel < block.getNumChannels()
                                                            ? block.getWritePointer (channel, offset)
                                                            : unusedChannels.getWritePointer (0);

            return planes;
        }

        // A block of more channels than the stream repeats its last.
        void repeatLastChannel (juce::AudioBuffer<float>& block, int offset, int count)
        {
            for (int channel = description.numChannels; channel < block.getNumChannels(); ++channel)
                block.copyFrom (channel, offset, block, description.numChannels - 1, offset, count);
        }

        // Converts the input samples (none: what the converter still holds) straight into the
        // block from offset, as planar float, up to space samples; the converter keeps the rest.
        // Returns how many it wrote.
        int convertInto (juce::AudioBuffer<float>& block,
                         int offset,
                         int space,
                         const std::uint8_t** input,
                         int inputSamples)
        {
            auto planes = planesOf (block, offset, space);
            const auto converted = swr_convert (resampler.get(),
                                                reinterpret_cast<std::uint8_t**> (planes.data()),
                                                space,
                                                input,
                                                inputSamples);

            if (converted < 0)
                throw Failure { "cannot decode " + name + " after sample " + juce::String (position) };

            repeatLastChannel (block, offset, converted);
            return converted;
        }

        // Only the sample format changes: the same channels, in the same order, at the same rate.
        void openResampler (AVSampleFormat format)
        {
            AVChannelLayout layout {};
            av_channel_layout_default (&layout, description.numChannels);
            SwrContext* opened = nullptr;
            const auto rate = static_cast<int> (description.sampleRateHz);

            const auto set =
                swr_alloc_set_opts2 (&opened, &layout, AV_SAMPLE_FMT_FLTP, rate, &layout, format, rate, 0, nullptr);

            if (set < 0 || swr_init (opened) < 0)
            {
                swr_free (&opened);
                throw Failure { "cannot decode " + name + ": its samples cannot be converted" };
            }

            resampler.reset (opened);
            resamplerInputFormat = format;
        }

        // The audio ended at position: short of the length declared, the input is truncated.
        void noteEnd()
        {
            // Every packet refused: there is no audio to render, however long the header says.
            if (position == 0 && errorsInARow > 0)
                throw Failure { "cannot decode " + name + " after sample 0" };

            if (position == 0 && description.lengthInSamples > 0)
                throw Failure { name + " holds none of the " + juce::String (description.lengthInSamples) +
                                " samples its header declares; the file is damaged" };

            if (! description.lengthKnown() || position >= description.lengthInSamples)
                return;

            cut = Truncation { description.lengthInSamples, position };
            description.lengthInSamples = position;
        }

        std::unique_ptr<InputBytes> bytes; // before the container, which reads through them
        std::unique_ptr<AVFormatContext, FormatCloser> container;
        int streamIndex;
        juce::String name;
        Owned<AVCodecContext> codec;
        Owned<AVPacket> packet { av_packet_alloc() };
        Owned<AVFrame> frame { av_frame_alloc() };
        Owned<SwrContext> resampler;
        int resamplerInputFormat = -1;
        juce::AudioBuffer<float> unusedChannels; // where a block of fewer channels than the stream leaves the rest
        int errorsInARow = 0;
        int packed24FrameBytes = 0; // of a stream read without the decoder, else 0
        int packetFrameBytes = 0;   // of one converted without the decoder, else 0
        int packetFrame = 0;        // the next of the packet's frames to read there
        StreamInfo description;
        juce::int64 position = 0;
        std::optional<Truncation> cut;
    };
} // namespace

std::unique_ptr<BlockSource>
openCodecSource (std::unique_ptr<juce::InputStream> input, const juce::String& name, FileFacts facts)
{
    juce::MemoryBlock start;
    const auto position = input->getPosition();
    input->readIntoMemoryBlock (start, static_cast<ssize_t> (mp4StartBytesToCheck));
    input->setPosition (position);

    if (auto source = CodecSource::open (bytesOf (std::move (input)), name, facts))
        return source;

    // A recorder that stopped before it wrote the index, or a copy cut short, leaves its audio
    // without one.
    if (mp4IndexFollowsAudio (start.getData(), start.getSize()))
        throw Failure { name + " is an MP4 without its index (moov) after its audio: the file is truncated" };

    return nullptr;
}

std::unique_ptr<BlockSource> openCodecStandardInput()
{
    auto bytes = std::make_unique<DescriptorBytes> (STDIN_FILENO);
    const auto& start = bytes->start (mp4StartBytesToCheck);

    if (! bytes->isSeekable() && mp4IndexFollowsAudio (start.getData(), start.getSize()))
        throw Failure { "standard input holds an MP4 whose index follows its audio, which a pipe cannot carry; "
                        "give its file name instead" };

    return CodecSource::open (std::move (bytes), "standard input");
}

} // namespace quenvar::render
