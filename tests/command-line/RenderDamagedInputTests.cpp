// quenvar-render on damaged audio files: it renders them or stops with its one-line error and
// exit status 1, and never crashes, hangs or leaves a file behind. One table row per input
// format; a reader added to the tool adds its row.
#include "base/Failure.h"
#include "input/Source.h"
#include "rigs/RenderToolRig.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>

namespace
{
using Bytes = juce::MemoryBlock;

// What standard input that no reader takes is refused with.
const juce::String pipeRefusal { "standard input holds no audio that can be read from a pipe (WAV, W64, RF64, AIFF, "
                                 "FLAC, Ogg Vorbis, Ogg Opus, MP3, Matroska, WebM, WMA, AAC or an M4A whose index "
                                 "comes first)" };

size_t offsetOf (const Bytes& bytes, const char* tag)
{
    const auto* begin = static_cast<const char*> (bytes.getData());
    const auto* end = begin + bytes.getSize();
    const auto* found = std::search (begin, end, tag, tag + std::strlen (tag));
    EXPECT_NE (found, end) << tag;
    return static_cast<size_t> (found - begin);
}

void writeBigEndian32 (Bytes& bytes, size_t offset, std::uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char> ((value >> (24 - 8 * i)) & 0xff);
}

void writeLittleEndian32 (Bytes& bytes, size_t offset, std::uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char> ((value >> (8 * i)) & 0xff);
}

// The page checksum of Ogg: CRC-32 with the polynomial 0x04c11db7, most significant bit first.
std::uint32_t oggChecksum (const std::uint8_t* data, size_t size)
{
    std::uint32_t crc = 0;

    for (size_t i = 0; i < size; ++i)
    {
        crc ^= static_cast<std::uint32_t> (data[i]) << 24;

        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }

    return crc;
}

// Each format's field that says how long the audio is, made to claim far more than the file holds.
void claimHugeWavLength (Bytes& bytes)
{
    writeLittleEndian32 (bytes, offsetOf (bytes, "data") + 4, 0xfffffff0u);
}

void claimHugeAiffLength (Bytes& bytes)
{
    writeBigEndian32 (bytes, offsetOf (bytes, "COMM") + 10, 0x7ffffff0u);
    writeBigEndian32 (bytes, offsetOf (bytes, "SSND") + 4, 0x7ffffff0u);
}

void claimHugeFlacLength (Bytes& bytes)
{
    // STREAMINFO follows "fLaC" and its 4-byte block header; the 36-bit total sample count
    // takes the low 4 bits of its byte 13 and its bytes 14 to 17.
    constexpr size_t streamInfo = 8;
    bytes[streamInfo + 13] = static_cast<char> (bytes[streamInfo + 13] | 0x0f);
    for (size_t i = 14; i < 18; ++i)
        bytes[streamInfo + i] = static_cast<char> (0xff);
}

void claimHugeOggLength (Bytes& bytes)
{
    // The length is the granule position of the last page, whose checksum must then match.
    const auto* data = static_cast<std::uint8_t*> (bytes.getData());
    size_t lastPage = 0;
    for (size_t i = 0; i + 4 <= bytes.getSize(); ++i)
        if (std::memcmp (data + i, "OggS", 4) == 0)
            lastPage = i;

    // Far beyond the data, and within 32 bits.
    writeLittleEndian32 (bytes, lastPage + 6, 0xfffffff0u);
    writeLittleEndian32 (bytes, lastPage + 10, 0);

    const auto pageSize = bytes.getSize() - lastPage;
    writeLittleEndian32 (bytes, lastPage + 22, 0);

    writeLittleEndian32 (bytes, lastPage + 22, oggChecksum (data + lastPage, pageSize));
}

struct DamagedFile
{
    juce::String what;
    Bytes bytes;
    bool mustRender = false;
};

// An AIFF's instrument chunk claiming 4 GiB, which JUCE's reader (once the tool's) allocated:
// after the sound, where the file still renders, and as the reader fuzzer found it.
std::vector<DamagedFile> aiffChunksClaimingGigabytes (const Bytes& intact)
{
    auto afterTheSound = intact;
    const char instrument[] = "INST\xff\xff\xff\xff\x3c\x00\x00\x7f\x01\x7f\x00\x00";
    afterTheSound.append (instrument, sizeof (instrument) - 1);
    writeBigEndian32 (afterTheSound, 4, static_cast<std::uint32_t> (afterTheSound.getSize() - 8));

    Bytes found;
    {
        juce::MemoryOutputStream foundStream (found, false);
        juce::Base64::convertFromBase64 (foundStream, "Rk9STQAACY5BSUZGSU5TVP////////9DOkFJXFxcXFxcXFxcXIEA8g==");
    }
    return { { "an instrument chunk claiming 4 GiB after the sound", afterTheSound, true },
             { "the reader fuzzer's instrument chunk claiming 4 GiB", found } };
}

struct InputFormat
{
    const char* extension;
    bool compressed;
    void (*claimHugeLength) (Bytes&);
    std::vector<DamagedFile> (*damagedChunks) (const Bytes& intact); // damage of this format's own chunks
    bool readFromPipes;                                              // the tool reads it on a pipe too
};

void PrintTo (const InputFormat& format, std::ostream* stream)
{
    *stream << format.extension;
}

const InputFormat inputFormats[] = {
    { ".wav", false, claimHugeWavLength, nullptr, true },
    { ".aiff", false, claimHugeAiffLength, aiffChunksClaimingGigabytes, false },
    { ".flac", true, claimHugeFlacLength, nullptr, false },
    { ".ogg", true, claimHugeOggLength, nullptr, false },
};

// A second of stereo noise in the format, as the tool's own writers encode it.
Bytes encodedNoise (const char* extension)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (extension);
    EXPECT_NE (format, nullptr) << extension;

    juce::AudioBuffer<float> audio (2, 48000);
    juce::Random random (3);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (channel, i, 0.5f * (random.nextFloat() - 0.5f));

    Bytes bytes;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (new juce::MemoryOutputStream (bytes, false), 48000.0, 2, 16, {}, 0));
        EXPECT_NE (writer, nullptr) << extension;
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    return bytes;
}

std::vector<DamagedFile> damagedCopies (const InputFormat& format)
{
    const auto intact = encodedNoise (format.extension);
    std::vector<DamagedFile> files { { "intact", intact, true } };

    if (format.damagedChunks != nullptr)
        for (auto& damaged : format.damagedChunks (intact))
            files.push_back (std::move (damaged));
    juce::Random random (11);

    auto hugeLength = intact;
    format.claimHugeLength (hugeLength);

    // A decoder may deliver up to 2^26 samples from its buffers, which would take the tool
    // seconds: the compressed formats' long lengths are read in the test's own process below.
    if (! format.compressed)
        files.push_back ({ "a length far beyond the data", hugeLength });

    const auto overwritten = [&] (size_t regionSize, int maximumBytes, int maximumRun)
    {
        auto bytes = intact;
        for (auto writes = 1 + random.nextInt (maximumBytes); --writes >= 0;)
        {
            const auto run = static_cast<size_t> (1 + random.nextInt (maximumRun));
            const auto offset = static_cast<size_t> (random.nextInt (static_cast<int> (regionSize)));
            for (size_t i = offset; i < std::min (offset + run, bytes.getSize()); ++i)
                bytes[i] = static_cast<char> (random.nextInt (256));
        }
        return bytes;
    };

    for (int i = 0; i < 8; ++i)
        files.push_back ({ "header damage " + juce::String (i), overwritten (64, 4, 1) });

    for (int i = 0; i < 6; ++i)
        files.push_back ({ "damage anywhere " + juce::String (i), overwritten (intact.getSize(), 8, 32) });

    for (const auto kept : { size_t { 0 },
                             size_t { 1 },
                             size_t { 4 },
                             size_t { 12 },
                             size_t { 44 },
                             size_t { 100 },
                             intact.getSize() / 3,
                             intact.getSize() / 2,
                             intact.getSize() - 1 })
        files.push_back ({ "the first " + juce::String (kept) + " bytes", Bytes (intact.getData(), kept) });

    return files;
}

class DamagedInputFile : public render_test::RenderTool, public testing::WithParamInterface<InputFormat>
{
};

class DamagedAiffHeader : public render_test::RenderTool
{
};

class DamagedStandardInput : public render_test::RenderTool
{
};

class TruncatedInput : public render_test::RenderTool
{
};
} // namespace

// Each file is given by name and on standard input, and through a pipe where the tool reads the
// format from one. The tool runs with its address space limited (but under AddressSanitizer,
// which reserves terabytes), so that a reader that asks for gigabytes on a damaged size fails
// here as it would on a system that does not overcommit.
TEST_P (DamagedInputFile, RendersOrStopsWithOneLineAndExitOneAndLeavesNoFile)
{
    const auto& format = GetParam();
    const auto inputName = juce::String ("in") + format.extension;
    const auto input = file (inputName);
    const auto output = file ("out.wav");
#if defined(QUENVAR_ADDRESS_SANITIZER)
    const juce::String limit;
#else
    const juce::String limit = "ulimit -v 3000000 && ";
#endif
    const std::pair<const char*, juce::String> readings[] = {
        { "by name", "exec \"$QUENVAR_RENDER\" " + inputName + " out.wav --quiet" },
        { "on standard input", "exec \"$QUENVAR_RENDER\" - out.wav --quiet < " + inputName },
        { "through a pipe", "cat " + inputName + " | \"$QUENVAR_RENDER\" - out.wav --quiet" },
    };

    for (const auto& [what, bytes, mustRender] : damagedCopies (format))
    {
        // replaceWithData deletes the file for no data
        ASSERT_TRUE (input.deleteFile() && input.create().wasOk());
        ASSERT_TRUE (input.appendData (bytes.getData(), bytes.getSize()));

        for (const auto& [how, command] : readings)
        {
            if (how == readings[2].first && ! format.readFromPipes)
                continue;

            SCOPED_TRACE (juce::String (format.extension) + ", " + what + ", " + how);
            output.deleteFile();

            const auto run = runShell (limit + command, 120.0);
            ASSERT_FALSE (run.timedOut) << "the tool hangs";
            ASSERT_TRUE (run.exitCode == 0 || run.exitCode == 1) << "exit status " << run.exitCode << ": " << run.err;

            if (run.exitCode == 0)
            {
                juce::AudioFormatManager formats;
                formats.registerBasicFormats();
                std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (output));
                EXPECT_NE (reader, nullptr) << "the output is not a readable file";
                EXPECT_EQ (filesInFolder().joinIntoString (" "), inputName + " " + output.getFileName());

                // Warnings (a truncated input) are the tool's own lines; no library speaks.
                juce::StringArray lines;
                lines.addLines (run.err.trim());
                lines.removeEmptyStrings();

                for (const auto& line : lines)
                    EXPECT_TRUE (line.startsWith ("quenvar-render: ")) << run.err;
            }
            else
            {
                EXPECT_TRUE (run.err.startsWith ("quenvar-render: ")) << run.err;
                EXPECT_EQ (run.err.trim().indexOfChar ('\n'), -1) << "one line: " << run.err;
                EXPECT_EQ (filesInFolder().joinIntoString (" "), inputName);
            }

            if (mustRender)
            {
                EXPECT_EQ (run.exitCode, 0) << run.err;
            }
        }
    }
}

// The source stage that the tool reads through, in this process: reading a file whose length
// field claims far more than it holds must end soon, in the source's error or, where the reader
// finds the end of the data, as a truncated input.
TEST_P (DamagedInputFile, ALengthFarBeyondTheDataEndsInTheSourcesError)
{
    const auto& format = GetParam();
    auto bytes = encodedNoise (format.extension);
    format.claimHugeLength (bytes);
    const auto name = file (juce::String ("in") + format.extension);

    auto source = quenvar::render::openSource (std::make_unique<juce::MemoryInputStream> (bytes, false), name);
    ASSERT_GT (source->info().lengthInSamples, juce::int64 { 1 } << 28) << "the damage must claim a long length";

    juce::AudioBuffer<float> block (source->info().numChannels, 65536);
    juce::int64 samplesRead = 0;

    try
    {
        while (const auto count = source->read (block))
            samplesRead += count;

        // A reader that finds where the data ends (libFLAC's) stops there: the input is truncated.
        const auto cut = source->truncation();
        ASSERT_TRUE (cut.has_value()) << "read " << samplesRead << " samples to the end";
        EXPECT_GT (cut->declaredSamples, juce::int64 { 1 } << 28);
        EXPECT_EQ (cut->foundSamples, samplesRead);
        EXPECT_EQ (samplesRead, 48000);
    }
    catch (const quenvar::render::Failure& failure)
    {
        EXPECT_TRUE (failure.message.startsWith (name.getFullPathName() + " holds no audio after sample"))
            << failure.message;
        EXPECT_LE (samplesRead, (juce::int64 { 1 } << 26) + 2 * 48000 + block.getNumSamples());
    }
}

// A file cut short, as a recorder that lost power or an interrupted copy leaves it: what it holds
// is rendered, and the warning, the summary and the report say it is truncated.
TEST_F (TruncatedInput, RendersWhatItHoldsAndSaysSoWithBothLengths)
{
    for (const auto* extension : { ".wav", ".aiff", ".flac" })
    {
        SCOPED_TRACE (extension);
        const auto intact = encodedNoise (extension);
        const auto input = file (juce::String ("cut") + extension);
        const auto keptBytes = intact.getSize() * 3 / 10;
        ASSERT_TRUE (input.replaceWithData (intact.getData(), keptBytes));

        const auto run = runTool ({ input.getFullPathName(),
                                    file ("out.wav").getFullPathName(),
                                    "--report",
                                    file ("out.json").getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const auto rendered = render_test::readAudio (file ("out.wav"));

        // 16-bit stereo: four bytes a frame; the header is under a hundred bytes. FLAC holds
        // what its whole frames do, which must be the start of the intact file: the render is
        // that of the intact file's first as many samples (the rider looks only back), neither
        // padded nor with frames from after the cut.
        const auto flac = juce::String (extension) == ".flac";
        const auto audioStart = intact.getSize() - 48000 * 4;
        const auto foundSamples = flac ? rendered.getNumSamples() : static_cast<int> ((keptBytes - audioStart) / 4);

        if (flac)
        {
            EXPECT_GT (foundSamples, 48000 / 10);
            EXPECT_LT (foundSamples, 48000 / 2);
            ASSERT_TRUE (file ("whole.flac").replaceWithData (intact.getData(), intact.getSize()));
            ASSERT_EQ (
                runTool ({ file ("whole.flac").getFullPathName(), file ("whole.wav").getFullPathName() }).exitCode,
                0);
            auto wholeRender = render_test::readAudio (file ("whole.wav"));
            wholeRender.setSize (wholeRender.getNumChannels(), foundSamples, true);
            ASSERT_EQ (rendered.getNumChannels(), wholeRender.getNumChannels());

            for (int channel = 0; channel < rendered.getNumChannels(); ++channel)
                EXPECT_EQ (std::memcmp (rendered.getReadPointer (channel),
                                        wholeRender.getReadPointer (channel),
                                        sizeof (float) * static_cast<size_t> (foundSamples)),
                           0);
        }

        EXPECT_EQ (run.err.trim(),
                   "quenvar-render: " + input.getFullPathName() +
                       " is truncated: its header declares 48000 samples (1.00 s) and it holds " +
                       juce::String (foundSamples) + " (" + juce::String (foundSamples / 48000.0, 2) +
                       " s); rendered what there is");
        EXPECT_TRUE (run.out.contains (", input truncated")) << run.out;
        EXPECT_EQ (rendered.getNumSamples(), foundSamples);

        const auto report = juce::JSON::parse (file ("out.json").loadFileAsString());
        EXPECT_EQ (static_cast<int> (report["input"]["truncated"]["declaredSamples"]), 48000);
        EXPECT_EQ (static_cast<int> (report["input"]["truncated"]["foundSamples"]), foundSamples);
    }

    // The intact file is not.
    const auto intact = encodedNoise (".wav");
    ASSERT_TRUE (file ("whole.wav").replaceWithData (intact.getData(), intact.getSize()));
    const auto whole = runTool ({ file ("whole.wav").getFullPathName(),
                                  file ("out.wav").getFullPathName(),
                                  "--report",
                                  file ("out.json").getFullPathName() });
    ASSERT_EQ (whole.exitCode, 0) << whole.err;
    EXPECT_FALSE (whole.out.contains ("truncated")) << whole.out;
    EXPECT_TRUE (juce::JSON::parse (file ("out.json").loadFileAsString())["input"]["truncated"].isVoid());
}

// No audio took no time to render: there is no real-time factor to give.
TEST_F (TruncatedInput, AnEmptyInputRendersWithoutARealTimeFactor)
{
    ASSERT_TRUE (render_test::writeWav (file ("empty.wav"), juce::AudioBuffer<float> (2, 0), 24));
    const auto run = runTool ({ file ("empty.wav").getFullPathName(), file ("out.wav").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.startsWith (file ("out.wav").getFullPathName() + ": 0.0 s")) << run.out;
    EXPECT_FALSE (run.out.contains ("real time")) << run.out;
}

// Found by the reader fuzzer: an AIFF that declares 0 bits per sample and has lost its sound
// chunk made JUCE's reader divide by zero; the tool died of SIGFPE and left its hidden
// temporary output behind.
TEST_F (DamagedAiffHeader, ZeroBitsPerSampleStopsWithOneLineAndLeavesNoFile)
{
    auto bytes = encodedNoise (".aiff");
    const auto comm = offsetOf (bytes, "COMM");
    bytes[comm + 14] = 0;
    bytes[comm + 15] = 0;
    bytes[offsetOf (bytes, "SSND") + 3] = 'X';

    const auto input = file ("in.aiff");
    ASSERT_TRUE (input.replaceWithData (bytes.getData(), bytes.getSize()));

    const auto run = runTool ({ input.getFullPathName(), file ("out.wav").getFullPathName(), "--quiet" }, {}, 120.0);
    EXPECT_EQ (run.exitCode, 1) << run.err;
    EXPECT_EQ (run.err.trim(),
               "quenvar-render: " + input.getFullPathName() +
                   " holds none of the 48000 samples its header declares; the file is damaged");
    EXPECT_EQ (filesInFolder().joinIntoString (" "), "in.aiff");
}

// Standard input passes the same guard as a file: a WAV whose header claims 500 Hz stops with
// the guard's line, on standard input as a file and through a pipe.
TEST_F (DamagedStandardInput, AnUnusableRateStopsWithTheGuardsLine)
{
    auto bytes = encodedNoise (".wav");
    writeLittleEndian32 (bytes, offsetOf (bytes, "fmt ") + 12, 500);
    ASSERT_TRUE (file ("in.wav").replaceWithData (bytes.getData(), bytes.getSize()));

    for (const auto* command :
         { "\"$QUENVAR_RENDER\" - out.wav --quiet < in.wav", "cat in.wav | \"$QUENVAR_RENDER\" - out.wav --quiet" })
    {
        SCOPED_TRACE (command);
        const auto run = runShell (command, 120.0);
        EXPECT_EQ (run.exitCode, 1) << run.err;
        EXPECT_EQ (run.err.trim(),
                   "quenvar-render: standard input declares a sample rate of 500 Hz, outside 1 kHz to 1 MHz; the "
                   "file is damaged");
        EXPECT_EQ (filesInFolder().joinIntoString (" "), "in.wav");
    }
}

// On standard input, from the file and through a pipe: a WAV whose cue-label list has a second
// entry claiming nearly 4 GiB (libsndfile, which once read standard input, looped on it for
// ever, the first interrupt ignored) renders in full; the reader fuzzer's file, holding nothing
// else, and an RF64 file without its ds64 chunk, on which libsndfile looped too, end with one line.
TEST_F (DamagedStandardInput, ChunksThatMadeLibsndfileLoopAreHiddenOrRefusedAtOnce)
{
    auto wrapping = encodedNoise (".wav");
    const char list[] = "LIST\x1e\0\0\0adtllabl\x0a\0\0\0\x01\0\0\0\0\0\0\0\0\0fmt \xf7\xff\xff\xff";
    wrapping.insert (list, sizeof (list) - 1, offsetOf (wrapping, "data"));
    writeLittleEndian32 (wrapping, 4, static_cast<std::uint32_t> (wrapping.getSize() - 8));
    ASSERT_TRUE (file ("wrapping.wav").replaceWithData (wrapping.getData(), wrapping.getSize()));

    const auto corpus = juce::File (QUENVAR_FUZZ_DIR).getChildFile ("audio-corpus");
    struct Case
    {
        juce::String input;
        juce::String line; // empty where it renders
    };
    const Case cases[] = {
        { "wrapping.wav", {} },
        { corpus.getChildFile ("wav-list-entry-wraps.wav").getFullPathName().quoted(), pipeRefusal },
        { corpus.getChildFile ("rf64-without-ds64.wav").getFullPathName().quoted(), pipeRefusal },
    };

    for (const auto& [input, line] : cases)
    {
        for (const auto& command : { "exec \"$QUENVAR_RENDER\" - out.wav --quiet < " + input,
                                     "cat " + input + " | \"$QUENVAR_RENDER\" - out.wav --quiet" })
        {
            SCOPED_TRACE (command);
            file ("out.wav").deleteFile();
            const auto run = runShell (command, 30.0);
            ASSERT_FALSE (run.timedOut) << "the tool hangs";

            if (line.isEmpty())
            {
                EXPECT_EQ (run.exitCode, 0) << run.err;
                EXPECT_EQ (run.err, "");
                EXPECT_EQ (render_test::readAudio (file ("out.wav")).getNumSamples(), 48000);
            }
            else
            {
                EXPECT_EQ (run.exitCode, 1) << run.err;
                EXPECT_EQ (run.err, "quenvar-render: " + line + "\n");
                EXPECT_FALSE (file ("out.wav").exists());
            }
        }
    }
}

namespace
{
class FuzzFinding : public render_test::RenderTool
{
};
} // namespace

// Inputs the reader fuzzer found against the readers the tool once had, kept in its corpus:
// JUCE's AIFF reader read past an empty
// category chunk, its WAV reader made a channel type out of range from an RF64 format chunk that
// claims 4 GiB, and it took all the memory there was (20 GB) for a cue chunk of a huge claimed
// size; libsndfile, given an RF64 file that JUCE refuses (its ds64 chunk misspelt), looped for
// ever on a cue-label list whose entry claims nearly 4 GiB; a FLAC file's tag that is not
// UTF-8 overran the string made of it; and the integer WAV reader took 22 GB for the frame of an
// RF64 file whose format chunk claims 4,294,966,529 channels; FFmpeg's ID3 reader asked for
// 1.2 GB for a tag that a 181-byte file claims; libmpg123 printed a line of its own for an MP3
// whose frames change sample rate; JUCE's WAV reader never came back from a walk to the padded
// end of an associated-data list that lacks its pad byte at the end of the input. Each now ends
// at once with one line (the file's name in place of {}; the channel count as the format
// chunk's 16 bits give it), in little memory. Outside
// AddressSanitizer the address space is limited, under it the resident memory, so that a reader
// asking for gigabytes fails here and leaves the machine alone. GNU time measures the peak: a
// process this test spawns starts out counting the test's own memory as its peak.
TEST_F (FuzzFinding, DamagedChunksEndWithOneLineAtOnceAndInLittleMemory)
{
    const auto corpus = juce::File (QUENVAR_FUZZ_DIR).getChildFile ("audio-corpus");
    const auto notAudio = "{} is not an audio file that can be read (" + quenvar::render::readableFormatList() + ")";
    const juce::String damagedWav = "{} is a WAV file whose header cannot be read; the file is damaged";
    const std::pair<const char*, juce::String> findings[] = {
        { "aiff-empty-cate.aiff", "{} is an AIFF file whose header cannot be read; the file is damaged" },
        { "rf64-channel-mask.wav", damagedWav },
        { "rf64-huge-cue.wav", damagedWav },
        { "rf64-without-ds64.wav", notAudio },
        { "flac-tag-not-utf8.flac", "{} holds none of the 800 samples its header declares; the file is damaged" },
        { "rf64-billions-of-channels.wav", "{} has 64769 channels; the plug-in takes mono or stereo only" },
        { "id3-claims-a-huge-tag.mp3", notAudio },
        { "mp3-rate-change-library-line.mp3", notAudio },
        { "wav-adtl-without-pad-byte.wav", damagedWav },
    };
#if defined(QUENVAR_ADDRESS_SANITIZER)
    const juce::String limit = "export ASAN_OPTIONS=\"$ASAN_OPTIONS:hard_rss_limit_mb=1000\" && ";
#else
    const juce::String limit = "ulimit -v 3000000 && ";
#endif
    constexpr long mostKilobytes = 200 * 1024;

    for (const auto& [name, line] : findings)
    {
        SCOPED_TRACE (name);
        const auto input = corpus.getChildFile (name);
        ASSERT_TRUE (input.existsAsFile());

        const auto peak = file ("peak.txt");
        const auto run = runShell (limit + "exec /usr/bin/time -q -f %M -o peak.txt \"$QUENVAR_RENDER\" " +
                                       input.getFullPathName().quoted() + " out.wav --quiet",
                                   30.0);
        ASSERT_FALSE (run.timedOut) << "the tool takes more than seconds";
        EXPECT_EQ (run.exitCode, 1) << run.err;
        EXPECT_EQ (run.err, "quenvar-render: " + line.replace ("{}", input.getFullPathName()) + "\n");
        const auto peakKilobytes = peak.loadFileAsString().trim();
        EXPECT_TRUE (peakKilobytes.containsOnly ("0123456789") && peakKilobytes.isNotEmpty()) << peakKilobytes;
        EXPECT_LT (peakKilobytes.getLargeIntValue(), mostKilobytes);
        EXPECT_EQ (filesInFolder().joinIntoString (" "), "peak.txt");
        peak.deleteFile();
    }
}

// The findings of a few dozen bytes on standard input, from the file and through a pipe: the
// MP3 rendered 0.0 s through a pipe and exited with 0, and each took a second there, waiting for
// the rest of a header that a writer gone could no longer send. Each ends with the tool's one
// line alone, at once, and leaves no file.
TEST_F (FuzzFinding, ShortOnesEndWithOneLineAtOnceOnStandardInput)
{
    const auto corpus = juce::File (QUENVAR_FUZZ_DIR).getChildFile ("audio-corpus");
    const std::pair<const char*, juce::String> findings[] = {
        { "mp3-rate-change-library-line.mp3", pipeRefusal },
        { "wav-adtl-without-pad-byte.wav", pipeRefusal },
    };
    constexpr double mostSeconds = 0.5;

    for (const auto& [name, line] : findings)
    {
        const auto input = corpus.getChildFile (name).getFullPathName().quoted();

        for (const auto& command : { "exec \"$QUENVAR_RENDER\" - out.wav --quiet < " + input,
                                     "cat " + input + " | \"$QUENVAR_RENDER\" - out.wav --quiet" })
        {
            SCOPED_TRACE (command);
            file ("out.wav").deleteFile();
            const auto started = juce::Time::getMillisecondCounterHiRes();
            const auto run = runShell (command, 30.0);
            EXPECT_LT ((juce::Time::getMillisecondCounterHiRes() - started) / 1000.0, mostSeconds);
            EXPECT_EQ (run.exitCode, 1) << run.err;
            EXPECT_EQ (run.err, "quenvar-render: " + line + "\n");
            EXPECT_EQ (filesInFolder().joinIntoString (" "), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P (InputFormats,
                          DamagedInputFile,
                          testing::ValuesIn (inputFormats),
                          [] (const testing::TestParamInfo<InputFormat>& format)
                          { return std::string (format.param.extension + 1); });

namespace
{
class DamagedStateFile : public render_test::RenderTool
{
protected:
    // A state the tool saved after a render of its own, into state.bin beside in.wav.
    Bytes savedState()
    {
        const auto input = file ("in.wav");
        const auto intact = encodedNoise (".wav");
        EXPECT_TRUE (input.replaceWithData (intact.getData(), intact.getSize()));
        EXPECT_EQ (runTool ({ input.getFullPathName(),
                              file ("out.wav").getFullPathName(),
                              "--quiet",
                              "--save-state",
                              file ("state.bin").getFullPathName() })
                       .exitCode,
                   0);
        Bytes saved;
        EXPECT_TRUE (file ("state.bin").loadFileAsData (saved));
        return saved;
    }
};

Bytes containerOfText (const char* text)
{
    Bytes bytes ("VC2!", 4);
    const auto length = static_cast<std::uint32_t> (std::strlen (text) + 1);
    bytes.append (&length, sizeof (length));
    bytes.append (text, length);
    return bytes;
}

// One damaged state, made from a saved one.
struct DamagedState
{
    const char* name;
    std::function<Bytes (const Bytes& saved)> damage;
};

void PrintTo (const DamagedState& state, std::ostream* out)
{
    *out << state.name;
}

DamagedState textState (const char* name, const char* text)
{
    return { name, [text] (const Bytes&) { return containerOfText (text); } };
}

// The saved state with the change-th of a series of random bytes put in at a random place: the
// same series each time.
DamagedState byteChanged (const char* name, int change)
{
    return { name,
             [change] (const Bytes& saved)
             {
                 juce::Random random (5);
                 auto bytes = saved;

                 for (int i = 0; i <= change; ++i)
                 {
                     // The value first, then the place, as an assignment's right side comes first.
                     const auto value = static_cast<char> (random.nextInt (256));
                     const auto at = random.nextInt (static_cast<int> (bytes.getSize()));

                     if (i == change)
                     {
                         bytes = saved;
                         bytes[static_cast<size_t> (at)] = value;
                     }
                 }

                 return bytes;
             } };
}

class EachDamagedState : public DamagedStateFile, public testing::WithParamInterface<DamagedState>
{
};
} // namespace

// The state file goes through the framework's XML reader in JUCE's host before the plug-in sees
// it, so damaged text must be refused there.
TEST_P (EachDamagedState, StopsWithOneLineAndExitOneOrStartsFromWhatItHolds)
{
    const auto input = file ("in.wav");
    const auto output = file ("out.wav");
    const auto state = file ("state.bin");
    const auto damaged = GetParam().damage (savedState());
    ASSERT_TRUE (state.replaceWithData (damaged.getData(), damaged.getSize()));
    output.deleteFile();

    const auto run =
        runTool ({ input.getFullPathName(), output.getFullPathName(), "--quiet", "--state", state.getFullPathName() },
                 {},
                 120.0);
    ASSERT_FALSE (run.timedOut) << "the tool hangs";
    ASSERT_TRUE (run.exitCode == 0 || run.exitCode == 1) << "exit status " << run.exitCode << ": " << run.err;

    if (run.exitCode == 1)
    {
        EXPECT_TRUE (run.err.startsWith ("quenvar-render: the state file " + state.getFullPathName())) << run.err;
        EXPECT_EQ (run.err.trim().indexOfChar ('\n'), -1) << "one line: " << run.err;
    }

    EXPECT_EQ (filesInFolder().joinIntoString (" "),
               run.exitCode == 0 ? "in.wav out.wav state.bin" : "in.wav state.bin");
}

INSTANTIATE_TEST_SUITE_P (
    States,
    EachDamagedState,
    testing::Values (
        textState ("selfReferencingEntity",
                   "<!DOCTYPE V [<!ENTITY e \"x&e;\">]><VST3PluginState>&e;</VST3PluginState>"),
        textState ("textNotUtf8", "<VST3PluginState x=\"\x87\xbb\xa6\"/>"),
        textState ("endsInsideACharacterReference", "<VST3PluginState x=\"&#x"),
        textState ("anotherDocument", "<Other/>"),
        textState ("entityExpandingToMarkup", "<VST3PluginState><IComponent>&<u>&#x;</IComponent></VST3PluginState>"),
        // JUCE's host would make a block of the size in front of the base64 characters.
        textState ("negativeComponentSize", "<VST3PluginState><IComponent>-1.AAAA</IComponent></VST3PluginState>"),
        textState ("componentSizeTheCharactersLack",
                   "<VST3PluginState><IComponent>2000000000.AAAA</IComponent></VST3PluginState>"),
        textState ("foreignElement", "<VST3PluginState><Other/></VST3PluginState>"),
        DamagedState { "notAContainer", [] (const Bytes&) { return Bytes ("gainDb = 3", 10); } },
        DamagedState { "halfOfASavedState",
                       [] (const Bytes& saved) { return Bytes (saved.getData(), saved.getSize() / 2); } },
        byteChanged ("byteChanged0", 0),
        byteChanged ("byteChanged1", 1),
        byteChanged ("byteChanged2", 2),
        byteChanged ("byteChanged3", 3),
        byteChanged ("byteChanged4", 4),
        byteChanged ("byteChanged5", 5),
        byteChanged ("byteChanged6", 6),
        byteChanged ("byteChanged7", 7)),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Two state files that fuzzing found, intact as JUCE's host reads them but holding a damaged
// plug-in block: one made JUCE's XML reader read outside its text, the other left the plug-in
// saving a state that no longer read back. The plug-in ignores the block, and the state that
// --save-state then writes starts the next render.
TEST_F (DamagedStateFile, APluginBlockFoundByFuzzingIsIgnoredAndTheStateSavedAfterItReadsBack)
{
    const auto input = file ("in.wav");
    const auto intact = encodedNoise (".wav");
    ASSERT_TRUE (input.replaceWithData (intact.getData(), intact.getSize()));

    for (const auto* name : { "host-block-entity-overread.bin", "host-block-unreadable-after-restore.bin" })
    {
        SCOPED_TRACE (name);
        const auto found = juce::File (QUENVAR_FUZZ_DIR).getChildFile ("state-files").getChildFile (name);
        ASSERT_TRUE (found.existsAsFile());

        const auto first = runTool ({ input.getFullPathName(),
                                      file ("first.wav").getFullPathName(),
                                      "--quiet",
                                      "--state",
                                      found.getFullPathName(),
                                      "--save-state",
                                      file ("saved.bin").getFullPathName() });
        ASSERT_EQ (first.exitCode, 0) << first.err;

        const auto second = runTool ({ input.getFullPathName(),
                                       file ("second.wav").getFullPathName(),
                                       "--quiet",
                                       "--state",
                                       file ("saved.bin").getFullPathName() });
        EXPECT_EQ (second.exitCode, 0) << second.err;
    }
}
