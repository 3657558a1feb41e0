// The render tool's own formats (MP3, Opus, W64 and RF64 written through FFmpeg's libraries and
// read through them, as every input is) and its WAV writer for pipes, checked against ffmpeg as an
// independent encoder and decoder.
#include "base/Failure.h"
#include "input/CodecFixtures.h"
#include "input/Source.h"
#include "output/OutputFormats.h"
#include "output/WavWriter.h"
#include "rigs/AudioAlignment.h"
#include "rigs/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

namespace
{
using quenvar::render::AudioMetadata;
// The formats written through FFmpeg's libraries that these tests check.
enum class Container
{
    mp3,
    opus,
    w64,
    rf64
};

const char* formatNameOf (Container container)
{
    switch (container)
    {
        case Container::mp3:
            return "mp3";
        case Container::opus:
            return "opus";
        case Container::w64:
            return "w64";
        case Container::rf64:
            return "rf64";
    }

    return "";
}

// Noise bursts with silent gaps (none when gaps is false): wideband, so a cross-correlation has
// one clear peak, with onsets, so a shift in time cannot hide, and low-passed to about 3 kHz as
// speech is, so a lossy codec keeps most of the waveform.
juce::AudioBuffer<float> noiseBursts (int numChannels, double sampleRate, double seconds, bool gaps = true)
{
    juce::AudioBuffer<float> buffer (numChannels, static_cast<int> (seconds * sampleRate));
    juce::Random random (14);
    const auto burstLength = static_cast<int> (0.2 * sampleRate);
    const auto smoothing = static_cast<float> (std::exp (-2.0 * juce::MathConstants<double>::pi * 3000.0 / sampleRate));

    for (int channel = 0; channel < numChannels; ++channel)
    {
        float first = 0.0f, second = 0.0f;

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            first = smoothing * first + (1.0f - smoothing) * (random.nextFloat() * 2.0f - 1.0f);
            second = smoothing * second + (1.0f - smoothing) * first;
            const auto on = ! gaps || (i / burstLength) % 2 == 0;
            buffer.setSample (channel, i, on ? second : 0.0f);
        }
    }

    return buffer;
}

juce::AudioBuffer<float> readAll (juce::AudioFormatReader& reader)
{
    juce::AudioBuffer<float> buffer (static_cast<int> (reader.numChannels), static_cast<int> (reader.lengthInSamples));
    EXPECT_TRUE (reader.read (&buffer, 0, buffer.getNumSamples(), 0, true, true));
    return buffer;
}

class AudioFiles : public quenvar::test::ScratchFolderTest
{
protected:
    AudioFiles() : ScratchFolderTest ("quenvar-audio-files-")
    {
    }

    // Through the sink the render writes the container with; throws Failure.
    static void writeThrough (Container container,
                              const juce::File& destination,
                              const juce::AudioBuffer<float>& audio,
                              double sampleRate,
                              int bitrateKbps = 0,
                              const AudioMetadata& metadata = {})
    {
        quenvar::render::OutputSettings settings;
        settings.bitrateKbps = bitrateKbps;
        const quenvar::render::StreamInfo stream { sampleRate,
                                                   audio.getNumChannels(),
                                                   audio.getNumSamples(),
                                                   metadata };
        const auto sink =
            quenvar::render::makeFileSink (*quenvar::render::findOutputFormatByName (formatNameOf (container)),
                                           destination,
                                           stream,
                                           settings);
        sink->write (audio);
        sink->commit();
    }

    static bool write (Container container,
                       const juce::File& destination,
                       const juce::AudioBuffer<float>& audio,
                       double sampleRate,
                       int bitrateKbps = 0,
                       const AudioMetadata& metadata = {})
    {
        try
        {
            writeThrough (container, destination, audio, sampleRate, bitrateKbps, metadata);
            return true;
        }
        catch (const quenvar::render::Failure& failure)
        {
            ADD_FAILURE() << failure.message;
            return false;
        }
    }

    struct Decoded
    {
        quenvar::render::StreamInfo stream; // as the source described it before the first block
        juce::AudioBuffer<float> audio;
    };

    // As the tool reads a file, through its source stage.
    static Decoded decodeAsTheToolDoes (const juce::File& source)
    {
        const auto opened = quenvar::render::openSource (source);
        const auto stream = opened->info();
        return { stream, codec_test::readAll (*opened) };
    }

    // The length is the decode's: a source that declares one must deliver it.
    static void expectLengthNear (const Decoded& decoded, int expectedSamples)
    {
        EXPECT_NEAR (decoded.audio.getNumSamples(), expectedSamples, 2.0);

        if (decoded.stream.lengthKnown())
        {
            EXPECT_EQ (decoded.stream.lengthInSamples, decoded.audio.getNumSamples());
        }
    }

    // Runs a program and returns what it printed; fails the test unless it exits with 0.
    static juce::String run (const juce::StringArray& command)
    {
        juce::ChildProcess process;

        if (! process.start (command))
        {
            ADD_FAILURE() << "cannot start " << command[0];
            return {};
        }

        const auto output = process.readAllProcessOutput();
        EXPECT_TRUE (process.waitForProcessToFinish (60000));
        EXPECT_EQ (process.getExitCode(), 0u) << command.joinIntoString (" ") << ": " << output;
        return output;
    }

    // ffmpeg, quietly, from one file to another with these options between them.
    static bool ffmpeg (const juce::File& source, const juce::StringArray& options, const juce::File& destination)
    {
        juce::StringArray command { "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source.getFullPathName() };
        command.addArray (options);
        command.add (destination.getFullPathName());
        run (command);
        return destination.existsAsFile();
    }

    // Decodes with ffmpeg into 32-bit float WAV (with the options given) and reads that back with JUCE.
    juce::AudioBuffer<float> decodeWithFfmpeg (const juce::File& source, juce::StringArray options = {}) const
    {
        const auto decoded = file ("ffmpeg-decoded.wav");
        options.addArray ({ "-c:a", "pcm_f32le" });
        EXPECT_TRUE (ffmpeg (source, options, decoded));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (decoded.createInputStream().release(), true));

        if (reader == nullptr)
            return {};

        return readAll (*reader);
    }
};

struct LossyCase
{
    const char* name;
    Container container;
    double sampleRate;
    int numChannels;
    const char* extension;
};

void PrintTo (const LossyCase& lossyCase, std::ostream* stream)
{
    *stream << lossyCase.name;
}

class LossyRoundTrip : public AudioFiles, public testing::WithParamInterface<LossyCase>
{
};

// Encoder delay and padding are removed on both sides: our file decoded as the tool reads it and
// by ffmpeg lines up with what went in, and keeps its length.
TEST_P (LossyRoundTrip, LinesUpInTimeWithTheInputDecodedByUsAndByFfmpeg)
{
    const auto& [name, container, sampleRate, numChannels, extension] = GetParam();
    const auto original = noiseBursts (numChannels, sampleRate, 2.0);
    const auto encoded = file (juce::String ("ours") + extension);
    ASSERT_TRUE (write (container, encoded, original, sampleRate));

    const auto decoded = decodeAsTheToolDoes (encoded);
    EXPECT_EQ (decoded.stream.sampleRateHz, sampleRate);
    EXPECT_EQ (decoded.stream.numChannels, numChannels);
    expectLengthNear (decoded, original.getNumSamples());

    const auto ours = align (original, decoded.audio);
    EXPECT_LE (std::abs (ours.lagSamples), 2) << "decoded as the tool reads it";
    EXPECT_GT (ours.correlation, 0.9);

    const auto byFfmpeg = decodeWithFfmpeg (encoded);
    EXPECT_NEAR (byFfmpeg.getNumSamples(), original.getNumSamples(), 2.0);
    const auto theirs = align (original, byFfmpeg);
    EXPECT_LE (std::abs (theirs.lagSamples), 2) << "decoded by ffmpeg";
    EXPECT_GT (theirs.correlation, 0.9);
}

// The other way round: files that ffmpeg encoded (LAME's and libopus's own delay) read in line.
TEST_P (LossyRoundTrip, ReadsFfmpegsEncodingInLine)
{
    const auto& [name, container, sampleRate, numChannels, extension] = GetParam();
    const auto original = noiseBursts (numChannels, sampleRate, 2.0);
    const auto source = file ("source.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (source.createOutputStream().release(),
                                                                              sampleRate,
                                                                              static_cast<unsigned int> (numChannels),
                                                                              32,
                                                                              {},
                                                                              0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (original, 0, original.getNumSamples()));
    }

    const auto encoded = file (juce::String ("theirs") + extension);
    const auto codec = container == Container::mp3 ? "libmp3lame" : "libopus";
    ASSERT_TRUE (ffmpeg (source, { "-c:a", codec }, encoded));

    const auto decoded = decodeAsTheToolDoes (encoded);
    expectLengthNear (decoded, original.getNumSamples());
    const auto alignment = align (original, decoded.audio);
    EXPECT_LE (std::abs (alignment.lagSamples), 2);
    EXPECT_GT (alignment.correlation, 0.9);
}

INSTANTIATE_TEST_SUITE_P (Codecs,
                          LossyRoundTrip,
                          testing::Values (LossyCase { "Mp3Stereo44k", Container::mp3, 44100.0, 2, ".mp3" },
                                           LossyCase { "Mp3Mono48k", Container::mp3, 48000.0, 1, ".mp3" },
                                           LossyCase { "Mp3Mono22k", Container::mp3, 22050.0, 1, ".mp3" },
                                           LossyCase { "OpusStereo48k", Container::opus, 48000.0, 2, ".opus" },
                                           LossyCase { "OpusMono48k", Container::opus, 48000.0, 1, ".opus" }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

// The bitrate asked for is the bitrate of the file: exactly for constant-bitrate MP3, near the
// target for variable-bitrate Opus (noise is the hardest case for it).
TEST_F (AudioFiles, WritesTheBitrateAskedFor)
{
    struct Case
    {
        Container container;
        double sampleRate;
        int bitrateKbps; // 0: the default
        double expectedKbps;
        double toleranceKbps;
    };

    const Case cases[] = {
        { Container::mp3, 44100.0, 0, 128.0, 2.0 },   { Container::mp3, 44100.0, 64, 64.0, 1.0 },
        { Container::mp3, 48000.0, 320, 320.0, 4.0 }, { Container::mp3, 22050.0, 32, 32.0, 1.0 },
        { Container::opus, 48000.0, 0, 96.0, 15.0 },  { Container::opus, 48000.0, 48, 48.0, 8.0 },
    };

    constexpr double seconds = 4.0;

    for (const auto& [container, sampleRate, bitrateKbps, expectedKbps, toleranceKbps] : cases)
    {
        SCOPED_TRACE (juce::String (sampleRate) + " Hz, " + juce::String (bitrateKbps) + " kb/s");
        const auto audio = noiseBursts (2, sampleRate, seconds, false);
        const auto encoded = file (container == Container::mp3 ? "bitrate.mp3" : "bitrate.opus");
        encoded.deleteFile();
        ASSERT_TRUE (write (container, encoded, audio, sampleRate, bitrateKbps));

        // ffprobe reads an MP3's bitrate from its frame headers; Opus has only its size to show.
        const auto kbps = container == Container::mp3
                              ? run ({ "ffprobe",
                                       "-v",
                                       "error",
                                       "-show_entries",
                                       "stream=bit_rate",
                                       "-of",
                                       "csv=p=0",
                                       encoded.getFullPathName() })
                                        .getDoubleValue() /
                                    1000.0
                              : static_cast<double> (encoded.getSize()) * 8.0 / seconds / 1000.0;
        EXPECT_NEAR (kbps, expectedKbps, toleranceKbps);
    }
}

TEST_F (AudioFiles, RefusesWhatTheCodecCannotWriteWithTheReasonAndLeavesNoFile)
{
    struct Case
    {
        Container container;
        double sampleRate;
        int numChannels;
        int bitrateKbps;
        const char* reasonContains;
    };

    const Case cases[] = {
        { Container::opus, 48000.0, 1, 300, "6 to 256 kb/s, not 300" },
        { Container::opus, 48000.0, 2, 4, "12 to 512 kb/s, not 4" },
        { Container::mp3, 44100.0, 2, 384, "32 to 320 kb/s, not 384" },
        { Container::mp3, 11025.0, 2, 128, "8 to 64 kb/s, not 128" },
        { Container::mp3,
          96000.0,
          2,
          0,
          "44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000 Hz, not 96000 Hz" },
    };

    for (const auto& [container, sampleRate, numChannels, bitrateKbps, reasonContains] : cases)
    {
        SCOPED_TRACE (reasonContains);
        const auto target = file (juce::String ("refused.") + formatNameOf (container));

        try
        {
            writeThrough (container, target, noiseBursts (numChannels, sampleRate, 0.1), sampleRate, bitrateKbps);
            ADD_FAILURE() << "written";
        }
        catch (const quenvar::render::Failure& failure)
        {
            EXPECT_TRUE (failure.message.contains (reasonContains)) << failure.message;
        }

        EXPECT_TRUE (
            file ({}).findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no).isEmpty())
            << "nothing, not even the hidden temporary, is left";
    }
}

// Opus is coded at 8, 12, 16, 24 and 48 kHz only: a 44.1 kHz render is resampled to 48 kHz, and
// decodes to the same length of time in line with its input.
TEST_F (AudioFiles, OpusAtARateItCannotCodeIsResampledTo48kHz)
{
    const auto audio = noiseBursts (1, 44100.0, 1.0);
    const auto encoded = file ("resampled.opus");
    ASSERT_TRUE (write (Container::opus, encoded, audio, 44100.0));

    EXPECT_EQ (run ({ "ffprobe",
                      "-v",
                      "error",
                      "-show_entries",
                      "stream=sample_rate",
                      "-of",
                      "csv=p=0",
                      encoded.getFullPathName() })
                   .trim(),
               "48000");
    const auto decoded = decodeWithFfmpeg (encoded, { "-ar", "44100" });
    EXPECT_NEAR (decoded.getNumSamples(), audio.getNumSamples(), 2.0);
    const auto alignment = align (audio, decoded);
    EXPECT_LE (std::abs (alignment.lagSamples), 2);
    EXPECT_GT (alignment.correlation, 0.9);
}

// The hook the metadata pass-through fills: tags set on the writer come back from the file,
// read as the tool reads it and by ffprobe.
TEST_F (AudioFiles, CarriesTagsIntoMp3AndOpus)
{
    for (const auto& [container, extension, sampleRate] : { std::tuple { Container::mp3, ".mp3", 44100.0 },
                                                            std::tuple { Container::opus, ".opus", 48000.0 } })
    {
        SCOPED_TRACE (extension);
        AudioMetadata metadata;
        metadata[quenvar::render::Tag::title] = juce::String::fromUTF8 ("Épisode 14");
        metadata[quenvar::render::Tag::artist] = "The Host";
        const auto encoded = file (juce::String ("tagged") + extension);
        ASSERT_TRUE (write (container, encoded, noiseBursts (1, sampleRate, 0.5), sampleRate, 0, metadata));

        const auto ours = decodeAsTheToolDoes (encoded).stream.metadata;
        EXPECT_EQ (ours[quenvar::render::Tag::title], juce::String::fromUTF8 ("Épisode 14"));
        EXPECT_EQ (ours[quenvar::render::Tag::artist], "The Host");

        const auto tags = run ({ "ffprobe",
                                 "-v",
                                 "error",
                                 "-show_entries",
                                 "format_tags=title,artist:stream_tags=title,artist",
                                 "-of",
                                 "default=nw=1",
                                 encoded.getFullPathName() });
        EXPECT_TRUE (tags.containsIgnoreCase ("title=" + juce::String::fromUTF8 ("Épisode 14"))) << tags;
        EXPECT_TRUE (tags.containsIgnoreCase ("artist=The Host")) << tags;
    }

    // FFmpeg's W64 muxer has no place for tags: the audio is written without them.
    AudioMetadata tagged;
    tagged[quenvar::render::Tag::title] = "Dropped";
    ASSERT_TRUE (write (Container::w64, file ("tagged.w64"), noiseBursts (1, 48000.0, 0.1), 48000.0, 0, tagged));
    EXPECT_EQ (decodeAsTheToolDoes (file ("tagged.w64")).audio.getNumSamples(), 4800);
}

// A stream that cannot seek back, as standard output into a pipe.
class PipeStream : public juce::OutputStream
{
public:
    explicit PipeStream (juce::MemoryBlock& target) : data (target, false)
    {
    }

    void flush() override
    {
    }

    bool setPosition (juce::int64) override
    {
        return false;
    }

    juce::int64 getPosition() override
    {
        return static_cast<juce::int64> (data.getDataSize());
    }

    bool write (const void* bytes, size_t numBytes) override
    {
        return data.write (bytes, numBytes);
    }

    juce::MemoryOutputStream data;
};

// On a pipe the header says either the length known up front or "until the end"; where the
// stream can seek it gets the real sizes. The tool and ffmpeg read each back in full. Odd-length data
// (24-bit mono, an odd count) gets RIFF's pad byte after a header that gives its size, and none
// after "unknown" sizes, where a reader would take it for audio.
TEST_F (AudioFiles, StreamingWavIsReadInFullWithOrWithoutAKnownLength)
{
    auto audio = noiseBursts (2, 48000.0, 0.25);

    struct Case
    {
        const char* name;
        int channels;
        int frames;
        bool seekable;
        bool lengthKnown;
        bool sizesInHeader;
    };

    const auto even = audio.getNumSamples(), odd = even - 1;
    const Case cases[] = {
        { "pipe, length unknown", 2, even, false, false, false },
        { "pipe, length known", 2, even, false, true, true },
        { "file, length unknown", 2, even, true, false, true },
        { "odd length, pipe, length unknown", 1, odd, false, false, false },
        { "odd length, pipe, length known", 1, odd, false, true, true },
        { "odd length, file, length unknown", 1, odd, true, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::AudioBuffer<float> written (audio.getArrayOfWritePointers(), c.channels, c.frames);
        const auto dataBytes = static_cast<juce::uint32> (c.frames * c.channels * 3);
        const auto padBytes = c.sizesInHeader ? dataBytes & 1 : 0;
        juce::MemoryBlock bytes;
        {
            auto stream = c.seekable ? std::unique_ptr<juce::OutputStream> (new juce::MemoryOutputStream (bytes, false))
                                     : std::make_unique<PipeStream> (bytes);
            auto writer = quenvar::render::WavWriter::forStream (*stream,
                                                                 { 48000.0, c.channels, 24, false },
                                                                 c.lengthKnown ? c.frames : -1);
            ASSERT_TRUE (writer->writeFloats (written.getArrayOfReadPointers(), c.frames));
            ASSERT_TRUE (writer->finish());
        }

        ASSERT_EQ (bytes.getSize(), 44u + dataBytes + padBytes);
        juce::MemoryInputStream header (bytes, false);
        header.setPosition (4);
        EXPECT_EQ (static_cast<juce::uint32> (header.readInt()),
                   c.sizesInHeader ? 36 + dataBytes + padBytes : 0xffffffff);
        header.setPosition (40);
        EXPECT_EQ (static_cast<juce::uint32> (header.readInt()), c.sizesInHeader ? dataBytes : 0xffffffff);

        // As the tool reads it; "until the end" sizes declare no length.
        const auto opened = quenvar::render::openSource (std::make_unique<juce::MemoryInputStream> (bytes, true),
                                                         juce::File ("/stream.wav"));
        EXPECT_EQ (opened->info().lengthInSamples,
                   c.sizesInHeader ? c.frames : quenvar::render::StreamInfo::unknownLength);
        const auto decoded = codec_test::readAll (*opened);
        ASSERT_EQ (decoded.getNumSamples(), c.frames);

        for (int i = 0; i < c.frames; ++i)
            ASSERT_NEAR (decoded.getSample (c.channels - 1, i), written.getSample (c.channels - 1, i), 1.0e-6) << i;

        const auto wav = file ("streamed.wav");
        ASSERT_TRUE (wav.replaceWithData (bytes.getData(), bytes.getSize()));
        const auto byFfmpeg = decodeWithFfmpeg (wav);
        ASSERT_EQ (byFfmpeg.getNumSamples(), c.frames) << "the pad byte is no sample";
        EXPECT_NEAR (byFfmpeg.getSample (0, c.frames - 1), written.getSample (0, c.frames - 1), 1.0e-6);
    }
}

} // namespace

namespace
{
// Mutated MP3, Opus, W64 and RF64 files through the tool's source stage: each is opened and read
// to its end, or refused with a Failure; nothing crashes (the sanitizer builds run this too), and
// no damaged header makes the reading run on far past what the file holds.
TEST_F (AudioFiles, MutatedFilesAreReadOrRefusedThroughTheSourceStage)
{
    constexpr double sampleRate = 48000.0;
    const auto audio = noiseBursts (2, sampleRate, 0.3);
    constexpr int mutationsPerSeed = 250;
    juce::Random random (2026);
    int opened = 0, refused = 0;

    for (const auto& [container, name] : { std::pair { Container::mp3, "seed.mp3" },
                                           std::pair { Container::opus, "seed.opus" },
                                           std::pair { Container::w64, "seed.w64" },
                                           std::pair { Container::rf64, "seed.rf64" } })
    {
        ASSERT_TRUE (write (container, file (name), audio, sampleRate));
        juce::MemoryBlock seed;
        ASSERT_TRUE (file (name).loadFileAsData (seed));
        const auto mutant = file (juce::String ("mutant") + file (name).getFileExtension());

        for (int i = 0; i < mutationsPerSeed; ++i)
        {
            auto bytes = seed;
            const auto size = static_cast<int> (bytes.getSize());

            switch (i % 3)
            {
                case 0: // a few bytes overwritten, mostly in the header
                    for (int n = 1 + random.nextInt (8); --n >= 0;)
                        bytes[random.nextInt (random.nextBool() ? std::min (size, 128) : size)] =
                            static_cast<char> (random.nextInt (256));
                    break;
                case 1: // cut short
                    bytes.setSize (static_cast<size_t> (random.nextInt (size)));
                    break;
                default: // a stretch copied over another
                {
                    const auto from = random.nextInt (size), to = random.nextInt (size);
                    const auto length = std::min ({ random.nextInt (256), size - from, size - to });
                    bytes.copyFrom (static_cast<const char*> (seed.getData()) + from, to, static_cast<size_t> (length));
                }
            }

            ASSERT_TRUE (mutant.replaceWithData (bytes.getData(), bytes.getSize()));

            try
            {
                const auto source = quenvar::render::openSource (mutant);
                juce::AudioBuffer<float> block (source->info().numChannels, 4096);
                juce::int64 samples = 0;

                while (const auto length = source->read (block))
                {
                    samples += length;
                    block.setSize (source->info().numChannels, 4096, false, false, true);
                    ASSERT_LT (samples, 100 * audio.getNumSamples()) << name << " mutation " << i << " runs on";
                }

                ++opened;
            }
            catch (const quenvar::render::Failure& failure)
            {
                EXPECT_TRUE (failure.message.isNotEmpty());
                ++refused;
            }
        }
    }

    std::cout << opened << " mutants read to their end, " << refused << " refused" << std::endl;
    EXPECT_GT (opened, 0);
    EXPECT_GT (refused, 0);
}

// A folder opens as a stream whose reads all fail without ever reaching its end: refused by name
// rather than searched for a format for ever.
TEST_F (AudioFiles, AFolderIsRefusedAsAnInputRatherThanReadForEver)
{
    const auto takes = file ("takes.wav");
    ASSERT_TRUE (takes.createDirectory().wasOk());

    try
    {
        quenvar::render::openSource (takes);
        ADD_FAILURE() << "a folder was opened as audio";
    }
    catch (const quenvar::render::Failure& failure)
    {
        EXPECT_EQ (failure.message, "the input " + takes.getFullPathName() + " is a folder, not an audio file");
    }
}
} // namespace
