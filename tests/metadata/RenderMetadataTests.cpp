// What quenvar-render keeps of an input's metadata, file to file, judged by ffmpeg's own reading.
#include "metadata/ContainerFiles.h"
#include "metadata/Metadata.h"
#include "input/Source.h"
#include "output/AiffHeader.h"
#include "output/AiffWriter.h"
#include "output/OutputFormats.h"
#include "output/WavHeader.h"
#include "rigs/ExternalAudioTools.h"
#include "rigs/ScratchFolder.h"

#include <gtest/gtest.h>

#include <string_view>

#include <unistd.h>

namespace
{
using namespace quenvar::render;
using quenvar::testing::ffmpeg;
using quenvar::testing::probe;

// At 48000 samples a second this is 48000 * 3600. ffmpeg receives it as a decimal tag and writes
// it into the bext chunk, and the tests expect the same number of samples back from the WAV, FLAC
// and RF64 files.
constexpr juce::int64 timeReference = 172800000; // one hour at 48 kHz
// The comma matters: coding history separates its fields with commas, so the history line expected
// below has a semicolon in its place.
const char* const settingsText = "min -24.0 dB, max -14.0 dB";

// Fixture that lets ffmpeg make a tagged source in the scratch folder and renders it in the format
// that the output name's extension selects. The tests then read the result with probe(), with
// openSource(), or from the bytes themselves, so a mistake shared by our writer and our reader can
// still show.
class MetadataFiles : public quenvar::test::ScratchFolderTest
{
protected:
    MetadataFiles() : ScratchFolderTest ("quenvar-metadata-test-")
    {
    }

    // Until the basic formats are registered, createReaderFor() finds no format for a file and
    // returns null, so open() depends on this having run.
    void SetUp() override
    {
        ScratchFolderTest::SetUp();
        formats.registerBasicFormats();
    }

    // A second of stereo sine as a location recorder's Broadcast WAV, written by ffmpeg.
    juce::File makeBroadcastWav (const juce::StringArray& extraTags = {}) const
    {
        auto wav = file ("recorder.wav");
        // ffmpeg splits a -metadata argument at its first equals sign, so the coding history may
        // hold further ones, as in "A=PCM". The 24-bit PCM codec matches the depth the render
        // writes, which lets one test compare samples exactly.
        juce::StringArray arguments { "-f",          "lavfi",
                                      "-i",          "sine=frequency=440:duration=1:sample_rate=48000",
                                      "-ac",         "2",
                                      "-c:a",        "pcm_s24le",
                                      "-write_bext", "1",
                                      "-metadata",   "time_reference=" + juce::String (timeReference),
                                      "-metadata",   "description=Boom, interior",
                                      "-metadata",   "originator=Field recorder 7",
                                      "-metadata",   "originator_reference=REF0042",
                                      "-metadata",   "origination_time=09:10:11",
                                      "-metadata",   "coding_history=A=PCM,F=48000,W=24,M=stereo,T=field recorder",
                                      "-metadata",   "title=Scene 4 take 2",
                                      "-metadata",   "artist=Jo Field",
                                      "-metadata",   "album=Episode 12" };
        arguments.addArray (extraTags);
        // ffmpeg applies options to the file named after them, so the output path has to come
        // last, after the extra tags too.
        arguments.add (wav.getFullPathName());
        ffmpeg (arguments);
        return wav;
    }

    // Returns null when no registered format recognises the file; the caller owns the reader.
    std::unique_ptr<juce::AudioFormatReader> open (const juce::File& source)
    {
        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (source));
    }

    // Through the sink the render writes the output's format with: the input's metadata (none
    // unless kept), with this render recorded, 24 bits without dither.
    juce::File writeThrough (const juce::File& source, const juce::String& outputName, bool keepMetadata = true)
    {
        // The samples and the stream's shape come from this JUCE reader, while the metadata comes
        // from openSource(), the tool's own reading.
        auto reader = open (source);
        // A check that ends the function needs one returning void, and this one returns a file,
        // hence EXPECT rather than ASSERT here and below.
        EXPECT_NE (reader, nullptr);

        auto output = file (outputName);
        StreamInfo stream { reader->sampleRate,
                            static_cast<int> (reader->numChannels),
                            reader->lengthInSamples,
                            keepMetadata ? openSource (source)->info().metadata : AudioMetadata {} };
        // The settings text goes in only together with the metadata, so the plain variant carries
        // neither the input's tags nor a record of this render.
        stream.metadata.levelledWith = keepMetadata ? settingsText : "";
        OutputSettings settings;
        // Dither would add noise to the last bits. Without it 24-bit samples, which a float holds
        // exactly, come out as they went in, and the decoded audio can be compared byte for byte.
        settings.dither = false;
        const auto* format = findOutputFormatForFile (output);
        EXPECT_NE (format, nullptr);

        // The whole input is held in memory as one block, which suits sources of a second or less.
        juce::AudioBuffer<float> audio (stream.numChannels, static_cast<int> (stream.lengthInSamples));
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        const auto sink = makeFileSink (*format, output, stream, settings);
        sink->write (audio);
        // Callers read the returned file at once, so the sink has to be committed before the
        // function returns.
        sink->commit();
        return output;
    }

    juce::AudioFormatManager formats;
};

// ffmpeg shows some fields under its own names: a bext or Vorbis description as comment, and in
// WAV the originator as encoded_by and the origination time as creation_time.
TEST_F (MetadataFiles, BroadcastWavKeepsBextAndTagsThroughWavAndFlacAsFfmpegReadsThem)
{
    QUENVAR_REQUIRE_FFMPEG();
    const auto source = makeBroadcastWav();

    for (const auto* outputName : { "levelled.wav", "levelled.flac" })
    {
        SCOPED_TRACE (outputName);
        const auto tags = probe (writeThrough (source, outputName)).tags;
        const auto isWav = juce::String (outputName).endsWith (".wav");

        EXPECT_EQ (tags["time_reference"], juce::String (timeReference));
        EXPECT_EQ (tags["title"], "Scene 4 take 2");
        EXPECT_EQ (tags["artist"], "Jo Field");
        EXPECT_EQ (tags["album"], "Episode 12");
        EXPECT_EQ (tags["originator_reference"], "REF0042");
        EXPECT_EQ (tags["comment"], "Boom, interior");
        EXPECT_EQ (tags[isWav ? "encoded_by" : "originator"], "Field recorder 7");
        EXPECT_EQ (tags[isWav ? "creation_time" : "origination_time"], "09:10:11");

        // The recorder's line first, then ours, each ended by CR LF.
        const auto history = tags["coding_history"];
        // The recorder's own line has to survive unchanged, its commas included.
        EXPECT_TRUE (history.startsWith ("A=PCM,F=48000,W=24,M=stereo,T=field recorder\r\n")) << history;
        // The text after T= is settingsText with its comma turned into a semicolon, since a comma
        // would start another field. The rate, width and mode describe the rendered file, and the
        // A= field names its coding: PCM in WAV, FLAC in FLAC.
        EXPECT_TRUE (history.endsWith (juce::String (isWav ? "A=PCM" : "A=FLAC") +
                                       ",F=48000,W=24,M=stereo,T=levelled by Quenvar (quenvar-render): "
                                       "min -24.0 dB; max -14.0 dB\r\n"))
            << history;
    }
}

TEST_F (MetadataFiles, CommentAndDateTagsPassThroughWavAndFlac)
{
    QUENVAR_REQUIRE_FFMPEG();
    // Without the description and date that ffmpeg would show under the same names.
    auto source = file ("tagged.wav");
    // No -write_bext here, so the WAV carries its tags without a bext chunk.
    ffmpeg ({ "-f",
              "lavfi",
              "-i",
              "sine=duration=0.5",
              "-metadata",
              "comment=second take is better",
              "-metadata",
              "date=2026-12-30",
              source.getFullPathName() });

    for (const auto* outputName : { "levelled.wav", "levelled.flac" })
    {
        SCOPED_TRACE (outputName);
        const auto tags = probe (writeThrough (source, outputName)).tags;
        EXPECT_EQ (tags["comment"], "second take is better");
        EXPECT_EQ (tags["date"], "2026-12-30");
        // writeThrough() sets levelledWith for this source as well, so the settings text alone
        // must not bring a coding history into being.
        EXPECT_FALSE (tags.containsKey ("coding_history")) << "a file without bext gets no coding history";
    }
}

TEST_F (MetadataFiles, FlacCommentsFromFfmpegBecomeBextInWav)
{
    QUENVAR_REQUIRE_FFMPEG();
    auto source = file ("tagged.flac");
    // ffmpeg turns the WAV's bext fields and tags into Vorbis comments here, so what is read below
    // was named by ffmpeg and not by our own writer.
    ffmpeg ({ "-i", makeBroadcastWav().getFullPathName(), source.getFullPathName() });

    auto reader = open (source);
    ASSERT_NE (reader, nullptr);
    const auto metadata = openSource (source)->info().metadata;
    // The parsed model is checked before the WAV is written, so a failure shows whether reading
    // the FLAC or writing the bext went wrong.
    ASSERT_TRUE (metadata.broadcast.has_value());
    EXPECT_EQ (metadata.broadcast->timeReferenceSamples, timeReference);
    EXPECT_EQ (metadata[Tag::title], "Scene 4 take 2");

    const auto tags = probe (writeThrough (source, "levelled.wav")).tags;
    EXPECT_EQ (tags["time_reference"], juce::String (timeReference));
    EXPECT_EQ (tags["title"], "Scene 4 take 2");
    EXPECT_EQ (tags["originator_reference"], "REF0042");
}

TEST_F (MetadataFiles, TagsReachOggVorbis)
{
    QUENVAR_REQUIRE_FFMPEG();
    // Vorbis is lossy, so this compares tags and leaves the samples alone.
    const auto tags = probe (writeThrough (makeBroadcastWav(), "levelled.ogg")).tags;
    EXPECT_EQ (tags["title"], "Scene 4 take 2");
    EXPECT_EQ (tags["artist"], "Jo Field");
}

TEST_F (MetadataFiles, TaggedFlacHoldsTheSameAudioAsAnUntaggedOne)
{
    QUENVAR_REQUIRE_FFMPEG();
    const auto source = makeBroadcastWav();
    const auto tagged = writeThrough (source, "tagged.flac");
    const auto plain = writeThrough (source, "plain.flac", false);

    // ffmpeg's decoded PCM of both and of the source, compared byte for byte.
    auto decode = [this] (const juce::File& input)
    {
        // The name is built from the input's full file name, giving tagged.flac.raw,
        // plain.flac.raw and recorder.wav.raw, so the three decodes don't overwrite one another.
        const auto raw = file (input.getFileName() + ".raw");
        // Raw s24le has no header, so the bytes compared are samples and nothing else.
        ffmpeg ({ "-i", input.getFullPathName(), "-f", "s24le", raw.getFullPathName() });
        juce::MemoryBlock data;
        raw.loadFileAsData (data);
        return data;
    };

    const auto taggedAudio = decode (tagged);
    // One second is 48000 frames of 2 channels at 3 bytes, 288000 bytes. Without this check two
    // empty decodes would compare equal and the test would pass on nothing.
    EXPECT_EQ (taggedAudio.getSize(), 48000u * 2u * 3u);
    EXPECT_TRUE (taggedAudio == decode (plain));
    EXPECT_TRUE (taggedAudio == decode (source));
    // The same audio in a larger file shows that the metadata really was written.
    EXPECT_GT (tagged.getSize(), plain.getSize());
    EXPECT_FALSE (probe (plain).tags.containsKey ("title"));
}

// ffmpeg writes no iXML or cue chunks, so the input's are added here byte by byte.
juce::MemoryBlock chunk (const char* id, const juce::MemoryBlock& body)
{
    juce::MemoryOutputStream out;
    out.write (id, 4);
    // writeInt() is little-endian, as RIFF sizes are. The size counts the body alone, without
    // these eight header bytes or the pad byte.
    out.writeInt (static_cast<int> (body.getSize()));
    out << body;

    // RIFF chunks start at even offsets. A label body for "clap" has 4 bytes of identifier and 5
    // of text with its NUL: 9 is odd, so one zero follows and the chunk takes 18 bytes, while its
    // size field still says 9.
    if ((body.getSize() & 1) != 0)
        out.writeByte (0);

    return out.getMemoryBlock();
}

// Adds finished chunks at the end of a WAV and corrects its RIFF size. The file must end on an
// even offset, or a reader would look for the new chunk one byte off. A failed ASSERT leaves this
// function but not the calling test.
void appendChunksByHand (const juce::File& wav, const juce::MemoryBlock& chunks)
{
    juce::MemoryBlock data;
    ASSERT_TRUE (wav.loadFileAsData (data));
    data.append (chunks.getData(), chunks.getSize());
    // The RIFF size leaves out the four bytes of "RIFF" and the size field itself, hence the 8. It
    // is stored at offset 4 in the host's byte order, which has to be little-endian to suit the
    // file.
    const auto riffSize = static_cast<juce::uint32> (data.getSize() - 8);
    std::memcpy (static_cast<char*> (data.getData()) + 4, &riffSize, 4);
    ASSERT_TRUE (wav.replaceWithData (data.getData(), data.getSize()));
}

// Builds a cue chunk with the positions and, after it, a LIST chunk of type adtl with the names.
// The two are joined by the identifier, which stands both in the cue record and at the start of
// its label.
juce::MemoryBlock cueChunks (const std::vector<std::tuple<juce::uint32, juce::uint32, const char*>>& cues)
{
    juce::MemoryOutputStream cue;
    cue.writeInt (static_cast<int> (cues.size()));
    juce::MemoryOutputStream labels;
    labels.write ("adtl", 4);

    for (const auto& [identifier, offset, label] : cues)
    {
        // A cue record is six 32-bit fields, 24 bytes: identifier, position, the chunk it points
        // into, chunk start, block start and sample offset. Two cues therefore make a body of 4 +
        // 48 = 52 bytes. "data" is read as a little-endian number so that writing it little-endian
        // gives its letters back in order.
        for (const auto value : { identifier,
                                  offset,
                                  static_cast<juce::uint32> (juce::ByteOrder::littleEndianInt ("data")),
                                  0u,
                                  0u,
                                  offset })
            cue.writeInt (static_cast<int> (value));

        juce::MemoryOutputStream labl;
        labl.writeInt (static_cast<int> (identifier));
        // The length plus one writes the terminating NUL, which belongs to the label and counts in
        // its size.
        labl.write (label, std::strlen (label) + 1);
        labels << chunk ("labl", labl.getMemoryBlock());
    }

    juce::MemoryOutputStream both;
    both << chunk ("cue ", cue.getMemoryBlock()) << chunk ("LIST", labels.getMemoryBlock());
    return both.getMemoryBlock();
}

// The line break after the XML declaration and the exact spelling matter, as the tests compare
// this text character for character.
const char* const ixmlText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML><IXML_VERSION>2.10</IXML_VERSION>"
                             "<PROJECT>Episode 12</PROJECT><SCENE>4</SCENE><TAKE>2</TAKE>"
                             "<SPEED><TIMECODE_RATE>25/1</TIMECODE_RATE></SPEED></BWFXML>";

TEST_F (MetadataFiles, IxmlIsKeptVerbatimInWav)
{
    QUENVAR_REQUIRE_FFMPEG();
    auto source = makeBroadcastWav();
    appendChunksByHand (source, chunk ("iXML", juce::MemoryBlock (ixmlText, std::strlen (ixmlText))));

    const auto output = writeThrough (source, "levelled.wav");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (output.loadFileAsData (bytes));
    // The size is passed explicitly because the file's bytes contain NULs, where a plain C string
    // would end.
    const std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());
    // The search is case-sensitive, so the IXML_VERSION element inside the text can't be taken for
    // the chunk's identifier.
    const auto at = text.find ("iXML");
    ASSERT_NE (at, std::string::npos);
    // The text starts 8 bytes after the identifier, past its four letters and the four bytes of
    // the size.
    EXPECT_EQ (text.substr (at + 8, std::strlen (ixmlText)), ixmlText);

    // Still a well-formed file to an independent reader, audio and bext included.
    EXPECT_EQ (probe (output).tags["time_reference"], juce::String (timeReference));
    // With -xerror ffmpeg stops at an error, and the null output makes it decode the whole file
    // without writing one.
    EXPECT_TRUE (ffmpeg ({ "-v", "error", "-xerror", "-i", output.getFullPathName(), "-f", "null", "-" }));
}

// Past 4 GB a WAV is RF64, whose sizes live in its ds64 chunk: a sparse file with the header
// for 5 GB of samples, its pad byte and its iXML after them, as the writer leaves it.
TEST_F (MetadataFiles, Rf64HeaderKeepsBextAndFindsTheIxmlAfterItsData)
{
    QUENVAR_REQUIRE_FFMPEG();
    AudioMetadata metadata;
    metadata.broadcast =
        BroadcastInfo { "Boom", "Field recorder 7", "REF0042", "2026-01-04", "09:10:11", timeReference, {} };
    metadata[Tag::title] = "Scene 4 take 2";
    metadata.ixml = ixmlText;

    const auto chunks = wavChunksFor (metadata);
    // Larger than 4294967296, so a 32-bit size can't hold it, and still a whole number of frames:
    // 1666666667 of 3 bytes each.
    constexpr juce::uint64 dataBytes = 5'000'000'001ull; // odd: a pad byte follows
    const auto header = wavFileHeader ({ 48000.0, 1, 24, false }, chunks, dataBytes, chunks.afterData.getSize());
    auto rf64 = file ("long.wav");
    {
        // The inner block closes the stream, so its buffered bytes are on disk before the file is
        // read below.
        juce::FileOutputStream out (rf64);
        ASSERT_TRUE (out.openedOk());
        out.write (header.getData(), header.getSize());
        // Seeking past the end leaves a gap in place of the samples; the extra 1 is the pad byte
        // for the odd data size.
        out.setPosition (static_cast<juce::int64> (header.getSize() + dataBytes + 1));
        out << chunks.afterData;
    }

    juce::FileInputStream in (rf64);
    ASSERT_EQ (in.readString().substring (0, 4), "RF64");
    ASSERT_TRUE (openSource (rf64)->info().metadata.broadcast.has_value());
    // Reaching this chunk means stepping over 5 GB by the size in ds64, with the pad byte counted;
    // being one byte off would miss the identifier.
    const auto back = containers::readRiffChunk (rf64, "iXML");
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (containers::textOf (*back), juce::String (ixmlText));

    const auto probed = probe (rf64);
    EXPECT_EQ (probed.tags["time_reference"], juce::String (timeReference));
    EXPECT_EQ (probed.tags["title"], "Scene 4 take 2");
}

// The markers of an AIFF file (identifier, position, name), read from its MARK chunk here, as
// ffprobe shows none. Each name is a pascal string holding its NUL, padded to an even length.
std::vector<CuePoint> aiffMarkers (const juce::File& aiff)
{
    juce::FileInputStream in (aiff);
    // Skips the FORM identifier, its size and the form type, four bytes each.
    in.setPosition (12);
    std::vector<CuePoint> markers;

    while (in.getNumBytesRemaining() >= 8)
    {
        char id[4] {};
        in.read (id, 4);
        const auto size = static_cast<juce::uint32> (in.readIntBigEndian());
        // Worked out before the body is read, so the walk reaches the next chunk whatever is
        // consumed in between. Odd sizes are followed by a pad byte that the size leaves out.
        const auto next = in.getPosition() + size + (size & 1);

        if (std::memcmp (id, "MARK", 4) == 0)
        {
            // AIFF is big-endian. The unsigned casts here and below keep values with the top bit
            // set from turning negative, such as a name length of 255.
            const auto count = static_cast<juce::uint16> (in.readShortBigEndian());

            for (int i = 0; i < count; ++i)
            {
                CuePoint marker;
                marker.identifier = static_cast<juce::uint16> (in.readShortBigEndian());
                marker.positionSamples = static_cast<juce::uint32> (in.readIntBigEndian());
                const auto length = static_cast<juce::uint8> (in.readByte());
                juce::MemoryBlock name;
                in.readIntoMemoryBlock (name, length);
                EXPECT_TRUE (length > 0 && name[length - 1] == 0) << "a name ends in its NUL";
                marker.label = juce::String::fromUTF8 (static_cast<const char*> (name.getData()), length - 1);
                // The length byte and the name together must be even. "clap" with its NUL has
                // length 5, so 1 + 5 needs no pad, while "odd" has length 4, so 1 + 4 is followed
                // by one.
                in.skipNextBytes ((1 + length) & 1);
                markers.push_back (marker);
            }

            EXPECT_EQ (in.getPosition(), next) << "the MARK size counts its markers";
        }

        in.setPosition (next);
    }

    return markers;
}

TEST_F (MetadataFiles, MarkersPassThroughWavAndAiffAndBecomeChaptersInFlacAndOgg)
{
    QUENVAR_REQUIRE_FFMPEG();
    auto source = makeBroadcastWav();
    appendChunksByHand (source, cueChunks ({ { 7, 12000, "clap" }, { 0, 36000, "line 2" } }));

    // The input's identifiers 7 and 0 come back as 1 and 2: markers are numbered anew from 1 in
    // their order, and their positions and names stay.
    const std::vector<CuePoint> expected { { 1, 12000, 0, "clap" }, { 2, 36000, 0, "line 2" } };
    EXPECT_EQ (openSource (writeThrough (source, "levelled.wav"))->info().metadata.cuePoints, expected);
    const auto aiff = writeThrough (source, "levelled.aiff");
    EXPECT_EQ (aiffMarkers (aiff), expected);
    const auto aiffTags = probe (aiff).tags;
    EXPECT_EQ (aiffTags["title"], "Scene 4 take 2");
    EXPECT_EQ (aiffTags["author"], "Jo Field");

    for (const auto* outputName : { "levelled.flac", "levelled.ogg", "levelled.opus" })
    {
        SCOPED_TRACE (outputName);
        const auto chapters = probe (writeThrough (source, outputName)).chapters;
        // Stops the test here if the count is wrong, before the entries are indexed.
        ASSERT_EQ (chapters.size(), 2);
        // Chapters are given in seconds: 12000 / 48000 is 0.25, and 36000 / 48000 below is 0.75.
        EXPECT_EQ (chapters[0]["start_time"].toString(), "0.250000");
        EXPECT_EQ (chapters[0]["tags"]["title"].toString(), "clap");
        EXPECT_EQ (chapters[1]["start_time"].toString(), "0.750000");
        EXPECT_EQ (chapters[1]["tags"]["title"].toString(), "line 2");
    }
}

// A marker name longer than a pascal string holds is cut at a whole character, and one without
// a name keeps none; the file stays one that ffmpeg decodes to its end.
TEST_F (MetadataFiles, AiffMarkerNamesAreCutAtAWholeCharacterOrLeftEmpty)
{
    QUENVAR_REQUIRE_FFMPEG();
    const auto longName = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 200); // 400 bytes
    AudioMetadata metadata;
    metadata.cuePoints = { { 9, 3, 0, "" }, { 4, 5, 0, longName }, { 0, 8, 0, "odd" } };

    const auto aiff = file ("markers.aiff");
    {
        juce::FileOutputStream out (aiff);
        ASSERT_TRUE (out.openedOk());
        const auto writer = AiffWriter::forFile (out, { 48000.0, 1, 24, false }, aiffChunksFor (metadata));
        // Eleven mono frames of 3 bytes are 33 bytes, an odd amount of sound data, and the three
        // markers at 3, 5 and 8 lie within them.
        const std::vector<int> samples (11, 1 << 20);
        const int* channels[] = { samples.data() };
        ASSERT_TRUE (writer->writeIntegers (channels, 11));
        ASSERT_TRUE (writer->finish());
    }

    // The length byte goes up to 255 and counts the NUL, leaving 254 bytes, or 127 characters of
    // two bytes; a 128th would not fit. The empty name is a lone NUL, and the identifiers 9, 4 and
    // 0 become 1, 2 and 3.
    const std::vector<CuePoint> expected { { 1, 3, 0, "" },
                                           { 2, 5, 0, longName.substring (0, 127) },
                                           { 3, 8, 0, "odd" } };
    EXPECT_EQ (aiffMarkers (aiff), expected);
    EXPECT_TRUE (ffmpeg ({ "-v", "error", "-xerror", "-i", aiff.getFullPathName(), "-f", "null", "-" }));
}

// JUCE's strings made from such bytes read past their own end later (AddressSanitizer sees it).
TEST_F (MetadataFiles, TagsThatAreNotUtf8AreDropped)
{
    QUENVAR_REQUIRE_FFMPEG();
    const auto wav = makeBroadcastWav();
    const auto flac = file ("tagged.flac");
    ffmpeg ({ "-i", wav.getFullPathName(), flac.getFullPathName() });

    for (const auto& tagged : { wav, flac })
    {
        SCOPED_TRACE (tagged.getFileName());
        juce::MemoryBlock bytes;
        ASSERT_TRUE (tagged.loadFileAsData (bytes));
        // The view points into bytes without copying, so the block must not be resized while it is
        // in use.
        const std::string_view text (static_cast<const char*> (bytes.getData()), bytes.getSize());
        const auto at = text.find ("Scene 4 take 2");
        ASSERT_NE (at, std::string_view::npos);
        // Offset 5 is the space after "Scene". The byte announces a three-byte character but is
        // followed by "4". Replacing one byte with another keeps the lengths and chunk sizes
        // valid, so the text is the one thing damaged.
        static_cast<char*> (bytes.getData())[at + 5] = '\xe1'; // a lead byte without its continuation
        ASSERT_TRUE (tagged.replaceWithData (bytes.getData(), bytes.getSize()));

        auto reader = open (tagged);
        ASSERT_NE (reader, nullptr);
        const auto metadata = openSource (tagged)->info().metadata;
        // The whole title goes, not just the part after the bad byte, and the other tags stay.
        EXPECT_EQ (metadata[Tag::title], "");
        EXPECT_EQ (metadata[Tag::artist], "Jo Field");
    }
}

TEST (MetadataModel, VorbisCommentsRoundTripEveryField)
{
    AudioMetadata metadata;
    metadata[Tag::title] = "T";
    metadata[Tag::artist] = "A";
    metadata[Tag::album] = "B";
    metadata[Tag::comment] = "C";
    metadata[Tag::date] = "2026";
    // The time reference is larger than 32 bits can hold, so narrowing it anywhere on the way
    // would show.
    metadata.broadcast = BroadcastInfo { "d", "o", "r", "2026-12-30", "09:10:11", 9876543210, "h\r\n" };
    // The first cue lies at 3725.5 seconds, 01:02:05.500, which exercises hours, minutes, seconds
    // and the fraction. The cues are deliberately out of time order and the second has no name:
    // order, numbering and the empty name must all come back.
    metadata.cuePoints = { { 1, 48000 * 3725 + 24000, 0, "late" }, { 2, 0, 0, "" } };

    auto comments = vorbisComments (metadata, 48000.0);

    for (auto& comment : comments)
        comment.first = comment.first.toLowerCase(); // names are compared ignoring case

    const auto back = fromVorbisComments (comments, 48000.0);

    EXPECT_EQ (back.tags, metadata.tags);
    ASSERT_TRUE (back.broadcast.has_value());
    EXPECT_EQ (back.broadcast->timeReferenceSamples, 9876543210);
    EXPECT_EQ (back.broadcast->originationDate, "2026-12-30");
    EXPECT_EQ (back.broadcast->codingHistory, "h\r\n");
    EXPECT_EQ (back.cuePoints, metadata.cuePoints);
}

TEST (MetadataModel, MalformedCommentsAndReaderValuesAreIgnored)
{
    // A number with letters after it must not be read as 12, nor a negative hour as a time. The
    // chapter fields also fail by a missing number, a number of five digits, or a name whose
    // chapter has no time.
    const auto metadata = fromVorbisComments ({ { "TIME_REFERENCE", "12abc" },
                                                { "CHAPTER001", "not a time" },
                                                { "CHAPTER002NAME", "a name without a chapter" },
                                                { "CHAPTERX", "00:00:01.000" },
                                                { "CHAPTER00001", "00:00:01.000" },
                                                { "CHAPTER003", "-1:00:00.000" },
                                                { "UNKNOWN_FIELD", "x" } },
                                              48000.0);

    EXPECT_TRUE (metadata.cuePoints.empty());
    // TIME_REFERENCE is the one broadcast field given, so rejecting its value must leave no
    // broadcast information rather than one with zeros.
    EXPECT_FALSE (metadata.broadcast.has_value());
}

TEST_F (MetadataFiles, DamagedChunkListsAreReadAsHavingNoIxml)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
    };

    // The RIFF size is the caller's, not computed from the chunks, so a case controls what the
    // header claims.
    auto wavHeader = [] (juce::uint32 riffSize, const juce::MemoryBlock& chunks)
    {
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        out.writeInt (static_cast<int> (riffSize));
        out.write ("WAVE", 4);
        out << chunks;
        return out.getMemoryBlock();
    };

    const juce::MemoryBlock ixml (ixmlText, std::strlen (ixmlText));
    juce::MemoryOutputStream oversized;
    oversized.write ("iXML", 4);
    // Read as unsigned, -16 is 4294967280, while 9 bytes of body follow. A reader has to check the
    // size against the file before reading or allocating that much.
    oversized.writeInt (-16); // 4 GB
    oversized.write ("<BWFXML/>", 9);

    // The explicit lengths keep the NUL bytes inside the literals. The second case declares the
    // full iXML size but holds 100 bytes of its body, and the last ends after 6 of a chunk
    // header's 8 bytes.
    const Case cases[] = {
        { "not RIFF", juce::MemoryBlock ("RIFX\0\0\0\0WAVE", 12) },
        { "chunk cut short", wavHeader (4 + 8 + 100, juce::MemoryBlock (chunk ("iXML", ixml).getData(), 8 + 100)) },
        { "size field beyond the file", wavHeader (4 + 8 + 9, oversized.getMemoryBlock()) },
        { "truncated chunk header", wavHeader (4 + 6, juce::MemoryBlock ("iXML\1\0", 6)) },
    };

    for (const auto& [name, bytes] : cases)
    {
        SCOPED_TRACE (name);
        auto damaged = file ("damaged.wav");
        ASSERT_TRUE (damaged.replaceWithData (bytes.getData(), bytes.getSize()));
        EXPECT_FALSE (containers::readRiffChunk (damaged, "iXML").has_value());
    }
}

} // namespace
