// The guards that every input of quenvar-render passes: on sources that misbehave in ways a
// damaged file makes a reader misbehave, and on WAV and AIFF files whose chunks are damaged,
// read through the tool's source with their metadata.
#include "base/Failure.h"
#include "input/Source.h"
#include "input/SourceGuard.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using quenvar::render::BlockSource;
using quenvar::render::GuardedSource;
using quenvar::render::ReadProgressStream;
using quenvar::render::StreamInfo;

namespace
{
constexpr int blockSize = 512;
// How many samples the guard lets a source give without its stream getting any further, here 8
// blocks of 512. The sample numbers in the messages expected below depend on it.
constexpr juce::int64 samplesHeldAhead = 4096;

// A source over a stream of 64 KiB that reads the bytes its script tells it to before each block
// and returns the count the script gives.
class ScriptedSource : public BlockSource
{
public:
    // A default Block claims a full block of audio without touching the stream, as a source stuck
    // in one place would.
    struct Block
    {
        juce::int64 readFrom = -1; // where to read 64 bytes first; -1 reads nothing
        int count = blockSize;
    };

    ScriptedSource (ReadProgressStream& streamToRead, StreamInfo info, std::function<Block (int)> blockScript)
        : stream (streamToRead), streamInfo (info), script (std::move (blockScript))
    {
    }

    const StreamInfo& info() const override
    {
        return streamInfo;
    }

    // Nothing is written to the buffer, so a script can claim 513 samples for a block of 512, or
    // -1, without touching memory past its end.
    int read (juce::AudioBuffer<float>&) override
    {
        // The index counts calls from 0, so a script can behave for some blocks and then change.
        const auto block = script (blockIndex++);

        if (block.readFrom >= 0)
        {
            char bytes[64];
            // The position is set anew before each read, so a script can go forward, stand still
            // or return to bytes already read.
            stream.setPosition (block.readFrom);
            stream.read (bytes, sizeof (bytes));
        }

        return block.count;
    }

private:
    // Not owned: the stream has to outlive the source. In readAll it does, being declared before
    // the guard that holds the source and so destroyed after it.
    ReadProgressStream& stream;
    StreamInfo streamInfo;
    std::function<Block (int)> script;
    int blockIndex = 0;
};

// An empty failure means that no Failure was thrown, whether the source came to its end or the
// block limit cut it off.
struct Outcome
{
    juce::int64 samplesRead = 0;
    juce::String failure;
};

// Reads until the source ends, the guard stops it or 100,000 blocks have passed.
Outcome readAll (StreamInfo info, std::function<ScriptedSource::Block (int)> script)
{
    // Static and shared by the runs, because the stream is told not to keep a copy and only refers
    // to these bytes.
    static const juce::MemoryBlock fileBytes (65536, true);
    auto stream = std::make_unique<ReadProgressStream> (
        std::make_unique<juce::MemoryInputStream> (fileBytes.getData(), fileBytes.getSize(), false));
    Outcome outcome;

    try
    {
        // The guard gets the very stream the scripted source reads from, so it can set the samples
        // given against the bytes reached. Building it inside the try catches a Failure thrown
        // over the StreamInfo as well as one thrown by a read.
        GuardedSource source (std::make_unique<ScriptedSource> (*stream, info, std::move (script)),
                              *stream,
                              samplesHeldAhead,
                              "/audio/in.flac");
        juce::AudioBuffer<float> block (info.numChannels, blockSize);

        // The limit keeps the test from hanging if the guard does not stop a source: after
        // 51,200,000 samples the loop ends with an empty failure, which the checks on the message
        // then reject.
        for (int i = 0; i < 100000; ++i)
        {
            const auto count = source.read (block);
            outcome.samplesRead += count;

            if (count == 0)
                break;
        }
    }
    catch (const quenvar::render::Failure& failure)
    {
        outcome.failure = failure.message;
    }

    return outcome;
}

StreamInfo stereoAt (double sampleRateHz, juce::int64 lengthInSamples)
{
    StreamInfo info;
    info.sampleRateHz = sampleRateHz;
    info.numChannels = 2;
    info.lengthInSamples = lengthInSamples;
    return info;
}

// Block 0 reads bytes 0 to 63 and block 1 bytes 64 to 127, so each call reaches 64 new bytes. The
// 64 KiB last for 1024 such blocks, more than a test here needs.
ScriptedSource::Block forwardBlock (int index)
{
    return { 64 * static_cast<juce::int64> (index), blockSize };
}
} // namespace

TEST (SourceGuard, PassesASourceThatReadsOnUntilItsDeclaredEnd)
{
    // 100 blocks are 51200 samples, far more than the 4096 allowed without progress, so the guard
    // has to see the stream move on from block to block to let this source through.
    const auto outcome = readAll (stereoAt (48000.0, 100 * blockSize),
                                  [] (int index) -> ScriptedSource::Block {
                                      // The block after the last reads nothing and returns 0,
                                      // which is how a source reports its end.
                                      return index < 100 ? forwardBlock (index) : ScriptedSource::Block { -1, 0 };
                                  });
    EXPECT_EQ (outcome.failure, "");
    EXPECT_EQ (outcome.samplesRead, 100 * blockSize);
}

// Each must end in a Failure that names the file, however long the source would go on.
TEST (SourceGuard, StopsSourcesThatGetNowhereOrBreakTheirWord)
{
    // The message is a part of the expected text; the file's path in front of it is checked
    // separately.
    struct Case
    {
        const char* what;
        StreamInfo info;
        std::function<ScriptedSource::Block (int)> script;
        const char* message;
    };
    // With no reading at all the guard stops after 8 blocks, at 8 * 512 = 4096. When the first ten
    // blocks read on, the allowance starts again after them: 5120 + 4096 = 9216. Against 1000
    // declared samples the first block still fits, and the second brings the total to 1024. The
    // text for the rate that is not a number ends before the value, so how it is printed does not
    // matter.
    const Case cases[] = {
        { "a length that never ends, nothing read",
          stereoAt (48000.0, StreamInfo::unknownLength),
          [] (int) { return ScriptedSource::Block {}; },
          "holds no audio after sample 4096" },
        { "a declared length far beyond what is read",
          stereoAt (48000.0, juce::int64 { 1 } << 40),
          [] (int index) { return index < 10 ? forwardBlock (index) : ScriptedSource::Block {}; },
          "holds no audio after sample 9216 of the 1099511627776 it declares" },
        { "seeking back and reading the same bytes again for ever",
          stereoAt (48000.0, StreamInfo::unknownLength),
          [] (int index) {
              // From the eleventh block on the stream is still read, but from byte 0 again, which
              // the first block has already reached. Reading alone therefore does not count as
              // progress, and the message gives the same 9216.
              return index < 10 ? forwardBlock (index) : ScriptedSource::Block { 0, blockSize };
          },
          "holds no audio after sample 9216" },
        { "more samples than the block holds",
          stereoAt (48000.0, 1000000),
          [] (int index) {
              // The stream moves on properly here, so the count is the one thing wrong.
              return ScriptedSource::Block { 64 * juce::int64 { index }, blockSize + 1 };
          },
          "gave 513 samples for a block of 512" },
        { "a negative count",
          stereoAt (48000.0, 1000000),
          [] (int) {
              return ScriptedSource::Block { 0, -1 };
          },
          "gave -1 samples" },
        { "more samples than declared",
          stereoAt (48000.0, 1000),
          forwardBlock,
          "gives more audio than the 1000 samples it declares" },
        { "no sample rate", stereoAt (0.0, 1000), forwardBlock, "declares a sample rate of 0 Hz" },
        { "a sample rate that is not a number",
          stereoAt (std::nan (""), 1000),
          forwardBlock,
          "declares a sample rate of" },
        { "a sample rate far above any file's",
          stereoAt (4.0e9, 1000),
          forwardBlock,
          "declares a sample rate of 4000000000 Hz" },
        { "a negative length", stereoAt (48000.0, -5), forwardBlock, "declares a negative length" },
    };

    for (const auto& c : cases)
    {
        const auto outcome = readAll (c.info, c.script);
        // The space after the path makes sure that the message follows the name, and that the
        // match is not just the start of a longer path.
        EXPECT_TRUE (outcome.failure.startsWith ("/audio/in.flac ")) << c.what << ": " << outcome.failure;
        EXPECT_TRUE (outcome.failure.contains (c.message)) << c.what << ": " << outcome.failure;
    }
}

namespace
{
using Bytes = juce::MemoryBlock;

// The fixtures: 200 frames of mono 16-bit audio at 8 kHz, with the chunks each case needs.
constexpr int fixtureFrames = 200;

// The byte order of chunk sizes and samples: RIFF and RF64 files are little-endian, AIFF files
// big-endian. Chunk IDs are text and are written the same way in both.
enum class Order
{
    little,
    big
};

// A chunk with its ID and size (the body's own unless another is claimed), padded to an even size.
Bytes chunk (const char* id, const Bytes& body, Order order = Order::little, juce::int64 claimedSize = -1)
{
    Bytes bytes;
    juce::MemoryOutputStream out (bytes, false);
    out.write (id, 4);
    // Sizes go out as 32 bits, unsigned in the file although JUCE writes an int: 0xfffffff7
    // becomes -9 on the way and the same four bytes in the file. A negative claimedSize means that
    // none is claimed.
    const auto size = static_cast<int> (
        static_cast<juce::uint32> (claimedSize < 0 ? static_cast<juce::int64> (body.getSize()) : claimedSize));
    order == Order::little ? out.writeInt (size) : out.writeIntBigEndian (size);
    out << body;

    // The padding goes by the bytes really written, not by the claimed size, and is not counted in
    // the size: a body of 3 bytes gives a size of 3 and 12 bytes in all. The next chunk then
    // starts at an even offset.
    if ((body.getSize() & 1) != 0)
        out.writeByte (0);

    return bytes;
}

// The writer runs before bytesOf returns, so the lambdas passed in may capture their arguments by
// reference.
template <typename Write>
Bytes bytesOf (Write&& write)
{
    Bytes bytes;
    juce::MemoryOutputStream out (bytes, false);
    write (out);
    return bytes;
}

// Nothing is added between the parts, so chunks have to come already padded, as chunk() leaves
// them.
Bytes joined (std::initializer_list<Bytes> parts)
{
    Bytes bytes;
    for (const auto& part : parts)
        bytes.append (part.getData(), part.getSize());
    return bytes;
}

// The 16 bytes of a plain format chunk for 16-bit samples. The defaults give 16000 bytes per
// second and 2 bytes per frame. Both are derived from the arguments, so they still agree with the
// other fields when a case asks for 200 channels.
Bytes wavFormat (int tag = 1, int channels = 1, int rateHz = 8000, int extraBytes = 0)
{
    return bytesOf (
        [&] (juce::OutputStream& out)
        {
            out.writeShort (static_cast<short> (tag));
            out.writeShort (static_cast<short> (channels));
            out.writeInt (rateHz);
            out.writeInt (rateHz * 2 * channels);
            out.writeShort (static_cast<short> (2 * channels));
            out.writeShort (16);
            out.writeRepeatedByte (0, static_cast<size_t> (extraBytes));
        });
}

// WAVE_FORMAT_EXTENSIBLE with PCM samples and the front centre speaker's mask.
Bytes extensibleFormat (int channels)
{
    auto format = wavFormat (0xfffe, channels);
    format.append (bytesOf (
                       [] (juce::OutputStream& out)
                       {
                           // 22 is the size of what follows this field: 2 bytes for the valid
                           // bits, 4 for the speaker mask and 16 for the sub-format. With the
                           // field's own 2 bytes that makes the 24 appended here, and 40 for the
                           // whole format.
                           out.writeShort (22);
                           out.writeShort (16);
                           out.writeInt (4);
                           const unsigned char pcm[] = { 1,    0, 0, 0,    0, 0,    0x10, 0,
                                                         0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
                           out.write (pcm, sizeof (pcm));
                       })
                       .getData(),
                   24);
    return format;
}

Bytes sound (Order order)
{
    return bytesOf (
        [order] (juce::OutputStream& out)
        {
            // A ramp from 0 to 19900 in steps of 100, which stays within 16 bits. The 200 frames
            // make 400 bytes.
            for (int i = 0; i < fixtureFrames; ++i)
                order == Order::little ? out.writeShort (static_cast<short> (100 * i))
                                       : out.writeShortBigEndian (static_cast<short> (100 * i));
        });
}

Bytes wavSound()
{
    return chunk ("data", sound (Order::little));
}

// A RIFF WAVE or an AIFF file of these chunks: its header, the size of the rest, the form type.
Bytes chunkFile (const char* id, const char* form, Order order, std::initializer_list<Bytes> chunks)
{
    // The outer size is the true size of what is inside, whatever sizes the inner chunks claim, so
    // a case damages just the chunk it means to.
    return chunk (id, joined ({ Bytes (form, 4), joined (chunks) }), order);
}

Bytes riffFile (std::initializer_list<Bytes> chunks)
{
    return chunkFile ("RIFF", "WAVE", Order::little, chunks);
}

// An RF64 file whose data chunk's size is the ds64 chunk's; that chunk's sizes as given.
Bytes rf64File (const Bytes& format,
                const Bytes& afterTheSound,
                juce::int64 ds64Size = 28,
                juce::int64 dataSize = 2 * fixtureFrames)
{
    const auto samples = sound (Order::little);
    // Put together first, because the ds64 chunk that stands in front of it has to state its size.
    const auto rest = joined ({ chunk ("fmt ", format),
                                bytesOf (
                                    [] (juce::OutputStream& out)
                                    {
                                        out.write ("data", 4);
                                        // All ones, 0xffffffff, sends a reader to the ds64 chunk
                                        // for the real size.
                                        out.writeInt (-1);
                                    }),
                                samples,
                                afterTheSound });
    const auto ds64 = bytesOf (
        [&] (juce::OutputStream& out)
        {
            // The size of the file less its first 8 bytes: 4 for the form type, 8 + 28 for the
            // ds64 chunk, then the rest. With a 16-byte format and nothing after the sound the
            // rest is 24 + 8 + 400 = 432 bytes, which gives 472 for a file of 480.
            out.writeInt64 (static_cast<juce::int64> (4 + 8 + 28 + rest.getSize()));
            // Written as given, true or not. The value near 2^63 cannot be added to the sound's
            // offset in the file without overflowing a signed 64-bit integer.
            out.writeInt64 (dataSize);
            out.writeInt64 (fixtureFrames);
            // No entries in the table of further chunk sizes. This ends the 28 bytes: 8 + 8 + 8 +
            // 4.
            out.writeInt (0);
        });
    return joined ({ bytesOf (
                         [] (juce::OutputStream& out)
                         {
                             out.write ("RF64", 4);
                             out.writeInt (-1);
                             out.write ("WAVE", 4);
                         }),
                     chunk ("ds64", ds64, Order::little, ds64Size),
                     rest });
}

// count is what the chunk says and pointsHeld what is in it. Each point takes 24 bytes after the 4
// of the count, so a chunk that claims 1000 and holds 1 has 28 bytes where 24004 would be needed.
Bytes cuePoints (juce::uint32 count, int pointsHeld)
{
    return bytesOf (
        [&] (juce::OutputStream& out)
        {
            out.writeInt (static_cast<int> (count));
            for (int i = 0; i < pointsHeld; ++i)
            {
                // IDs start at 1 and positions go up by 10 frames, so cue 1 is at 0 and cue 2 at
                // 10. Labels and regions refer to the points by these IDs.
                out.writeInt (i + 1);
                out.writeInt (10 * i);
                out.write ("data", 4);
                out.writeInt (0);
                out.writeInt (0);
                out.writeInt (10 * i);
            }
        });
}

// The text keeps its terminating zero, so the label intro has a body of 4 + 6 = 10 bytes. A
// claimed size of 2 ends inside the cue's ID, and one of 40 reaches beyond the list that holds the
// label.
Bytes label (const char* id, int cue, const char* text, juce::int64 claimedSize = -1)
{
    return chunk (id,
                  bytesOf (
                      [&] (juce::OutputStream& out)
                      {
                          out.writeInt (cue);
                          out.write (text, std::strlen (text) + 1);
                      }),
                  Order::little,
                  claimedSize);
}

// The body is 26 bytes: 20 of fixed fields, among them a length of 40 frames, then the text with
// its zero. A claimed size of 10 ends inside the fixed fields, halfway through the purpose ID.
Bytes region (int cue, juce::int64 claimedSize = -1)
{
    return chunk ("ltxt",
                  bytesOf (
                      [&] (juce::OutputStream& out)
                      {
                          out.writeInt (cue);
                          out.writeInt (40);
                          out.write ("rgn ", 4);
                          out.writeRepeatedByte (0, 8);
                          out.write ("verse", 6);
                      }),
                  Order::little,
                  claimedSize);
}

Bytes cueTexts (std::initializer_list<Bytes> entries)
{
    return chunk ("LIST", joined ({ Bytes ("adtl", 4), joined (entries) }));
}

// The body is zero-filled, so a short description is terminated by what follows it, and the copy
// is held to the body's size. 602 bytes are the whole fixed part of a bext chunk; 100 end inside
// the description field.
Bytes broadcast (const char* description, size_t size)
{
    Bytes body (size, true);
    std::memcpy (body.getData(), description, std::min (size, std::strlen (description)));
    return chunk ("bext", body);
}

// AIFF at 8 kHz: the 80-bit rate is 2^12 * 1.953125.
Bytes aiffCommon (juce::int64 size = 18)
{
    auto body = bytesOf (
        [] (juce::OutputStream& out)
        {
            out.writeShortBigEndian (1);
            out.writeIntBigEndian (fixtureFrames);
            out.writeShortBigEndian (16);
            const unsigned char rate[] = { 0x40, 0x0b, 0xfa, 0, 0, 0, 0, 0, 0, 0 };
            out.write (rate, sizeof (rate));
        });
    // The fields take 2 + 4 + 2 + 10 = 18 bytes. A size of 16 cuts the last two bytes off the
    // rate, and because the chunk is built from the cut body, the size it states is 16 too.
    body.setSize (static_cast<size_t> (size), true);
    return chunk ("COMM", body, Order::big);
}

Bytes aiffSound()
{
    // The 8 zero bytes are the offset and block size that stand before the samples in a sound
    // chunk; with an offset of 0 the samples begin right after them. The body is 408 bytes.
    return chunk ("SSND", joined ({ Bytes (8, true), sound (Order::big) }), Order::big);
}

Bytes markers (int count, std::initializer_list<const char*> names)
{
    return chunk ("MARK",
                  bytesOf (
                      [&] (juce::OutputStream& out)
                      {
                          // The count may be higher than the number of names given: 40 with one
                          // name promises 39 markers that are not there.
                          out.writeShortBigEndian (static_cast<short> (count));
                          short id = 1;
                          for (const auto* name : names)
                          {
                              const auto length = std::strlen (name);
                              out.writeShortBigEndian (id);
                              // The ID is raised only after it has been written and used for the
                              // position, so marker 1 is at frame 50 and marker 2 at frame 100.
                              out.writeIntBigEndian (50 * id++);
                              out.writeByte (static_cast<char> (length));
                              out.write (name, length);
                              // The length byte and the text together have to take an even number
                              // of bytes. The name intro makes 6 and needs nothing; an empty name
                              // makes 1 and gets a zero byte.
                              if ((length & 1) == 0)
                                  out.writeByte (0);
                          }
                      }),
                  Order::big);
}

Bytes formFile (std::initializer_list<Bytes> chunks)
{
    return chunkFile ("FORM", "AIFF", Order::big, chunks);
}

// A case that gives neither cuePoints nor refused expects the file to be read and to have no cue
// points. For a refused file cuePoints plays no part, since the Failure skips that check.
struct ChunkCase
{
    const char* what;
    Bytes file;
    size_t cuePoints = 0; // what the source's metadata then holds
    bool refused = false;
};

std::vector<ChunkCase> chunkCases()
{
    const auto plain = chunk ("fmt ", wavFormat());
    // These two points stay whole in the cases where a list or label beside them is damaged, which
    // is why those cases still expect 2.
    const auto twoCues = chunk ("cue ", cuePoints (2, 2));
    const auto tooManyCues = chunk ("cue ", cuePoints (1000, 1));
    constexpr juce::int64 gibibyte = juce::int64 { 1 } << 30;

    // Damage stands before the sound in some cases and after it in others, as a reader must get
    // past the chunks in front to reach the audio. The odd-sized chunk also tests the pad byte: a
    // reader that forgets it looks for the next chunk one byte early. The JUNK chunk gives the
    // label claiming 40 bytes something to run into, so that only the list's end shows the claim
    // to be false. The 10001 cue points are well formed and dropped for their number alone.
    return {
        // WAV: what is kept
        { "cue points with labels and a region",
          riffFile ({ plain,
                      wavSound(),
                      twoCues,
                      cueTexts ({ label ("labl", 1, "intro"), label ("note", 2, "n"), region (2) }) }),
          2 },
        { "an empty cue chunk before the sound", riffFile ({ plain, chunk ("cue ", {}), wavSound() }) },
        { "a broadcast chunk shorter than its fields", riffFile ({ plain, broadcast ("take 1", 100), wavSound() }) },
        { "an extensible format", riffFile ({ chunk ("fmt ", extensibleFormat (1)), wavSound() }) },
        // WAV: damaged metadata chunks, ignored, the audio still read
        { "a cue chunk claiming 1 GiB",
          riffFile ({ plain, wavSound(), chunk ("cue ", cuePoints (2, 1), Order::little, gibibyte) }) },
        { "more cue points than the chunk holds, before the sound", riffFile ({ plain, tooManyCues, wavSound() }) },
        { "the same after a chunk of odd size",
          riffFile ({ plain, chunk ("odd ", Bytes ("abc", 3)), tooManyCues, wavSound() }) },
        { "more cue points than the tool keeps",
          riffFile ({ plain, wavSound(), chunk ("cue ", cuePoints (10001, 10001)) }) },
        { "a label shorter than its cue's ID",
          riffFile ({ plain, wavSound(), twoCues, cueTexts ({ label ("labl", 1, "x", 2) }) }),
          2 },
        { "a region shorter than its fields",
          riffFile ({ plain, wavSound(), twoCues, cueTexts ({ region (1, 10) }) }),
          2 },
        { "a label that runs past its list",
          riffFile ({ plain,
                      wavSound(),
                      twoCues,
                      cueTexts ({ label ("labl", 1, "intro", 40) }),
                      chunk ("JUNK", Bytes (64, true)) }),
          2 },
        { "a label that is not UTF-8",
          riffFile ({ plain, wavSound(), twoCues, cueTexts ({ label ("labl", 1, "caf\xe9") }) }),
          2 },
        { "a list cut off by the end of the file",
          riffFile ({ plain, wavSound(), twoCues, chunk ("LIST", Bytes ("adtl", 4), Order::little, 1000) }),
          2 },
        { "an empty iXML chunk and an empty label",
          riffFile ({ plain, wavSound(), twoCues, chunk ("iXML", {}), cueTexts ({ label ("labl", 1, "") }) }),
          2 },
        { "a broadcast description that is not UTF-8", riffFile ({ plain, broadcast ("caf\xe9", 602), wavSound() }) },
        { "chunks the tool takes nothing from",
          riffFile ({ plain,
                      chunk ("iXML", Bytes ("<BWFXML>", 8)),
                      chunk ("smpl", Bytes (36, true)),
                      wavSound(),
                      chunk ("acid", Bytes (24, true)) }) },
        // WAV: what is refused
        { "a format chunk claiming 4 GiB",
          riffFile ({ chunk ("fmt ", wavFormat(), Order::little, 0xfffffff7) }),
          0,
          true },
        { "an extensible format with 200 channels",
          riffFile ({ chunk ("fmt ", extensibleFormat (200)), wavSound() }),
          0,
          true },
        { "a negative sample rate", riffFile ({ chunk ("fmt ", wavFormat (1, 1, -1)), wavSound() }), 0, true },
        { "RF64: a ds64 chunk claiming 2 GiB", rf64File (wavFormat(), {}, 0x7fffffff), 0, true },
        { "RF64: a data size near 2^63, read to the end of the file",
          rf64File (wavFormat(), {}, 28, std::numeric_limits<juce::int64>::max() - 2) },
        // AIFF
        { "AIFF: markers", formFile ({ aiffCommon(), markers (2, { "intro", "end" }), aiffSound() }), 2 },
        { "AIFF: more markers than the chunk holds",
          formFile ({ aiffCommon(), markers (40, { "intro" }), aiffSound() }) },
        { "AIFF: a marker name that is not UTF-8 (kept without it)",
          formFile ({ aiffCommon(), markers (1, { "\xff\xfe" }), aiffSound() }),
          1 },
        { "AIFF: a marker with an empty name", formFile ({ aiffCommon(), markers (1, { "" }), aiffSound() }), 1 },
        { "AIFF: an empty category chunk before the sound",
          formFile ({ aiffCommon(), chunk ("cate", {}, Order::big), aiffSound() }) },
        { "AIFF: chunks the tool takes nothing from",
          formFile ({ aiffCommon(),
                      chunk ("COMT", Bytes (2, true), Order::big),
                      chunk ("basc", Bytes (10, true), Order::big),
                      chunk ("INST", Bytes (20, true), Order::big),
                      aiffSound() }) },
        { "AIFF: an empty version chunk before a comment chunk too short for its count",
          formFile ({ aiffCommon(),
                      aiffSound(),
                      chunk ("FVER", {}, Order::big),
                      chunk ("COMT",
                             bytesOf ([] (juce::OutputStream& out) { out.writeShortBigEndian (-1); }),
                             Order::big) }) },
        { "AIFF: a common chunk shorter than its fields", formFile ({ aiffCommon (16), aiffSound() }), 0, true },
        { "AIFF: a sound chunk shorter than its offset and block size",
          formFile ({ aiffCommon(), chunk ("SSND", Bytes (4, true), Order::big) }),
          0,
          true },
    };
}
} // namespace

// Each case's audio is read in full, with the cue points whose chunks are whole, a damaged
// metadata chunk ignored as a whole; or the file is refused in one line that names it.
TEST (ChunkFiles, ReadTheAudioAndTheWholeMetadataChunksOrAreRefusedInOneLine)
{
    // Serves as a name, while the bytes come from memory. The AIFF cases go under the same .wav
    // name, so the format has to be told from the content.
    const juce::File name ("/audio/in.wav");

    // The returned vector lives until the loop ends, so the streams can refer to c.file without
    // copying it.
    for (const auto& c : chunkCases())
    {
        SCOPED_TRACE (c.what);

        try
        {
            const auto source =
                quenvar::render::openSource (std::make_unique<juce::MemoryInputStream> (c.file, false), name);
            juce::AudioBuffer<float> block (source->info().numChannels, blockSize);
            juce::int64 frames = 0;

            // Ends on the 0 that marks the end of the audio. A Failure from opening the source and
            // one from these reads land in the same catch below.
            while (const auto count = source->read (block))
                frames += count;

            // Reached only if nothing was thrown, so a case that should have been refused fails
            // here.
            EXPECT_FALSE (c.refused);
            EXPECT_EQ (frames, fixtureFrames);
            EXPECT_EQ (source->info().metadata.cuePoints.size(), c.cuePoints);
        }
        catch (const quenvar::render::Failure& failure)
        {
            EXPECT_TRUE (c.refused) << failure.message;
            EXPECT_TRUE (failure.message.startsWith (name.getFullPathName() + " ")) << failure.message;
            EXPECT_FALSE (failure.message.containsChar ('\n')) << failure.message;
        }
    }
}

// What the chunks say arrives as they say it: labels and a region on their cue points, AIFF
// markers with their names, the bext fields, the LIST/INFO tags past a value of odd length.
TEST (ChunkFiles, MetadataIsReadFromTheChunksThemselves)
{
    const auto plain = chunk ("fmt ", wavFormat());
    // The fixed part of a bext chunk, with zeros wherever nothing is set, so that the shorter
    // texts are terminated. The description is at 0, the originator at 256, the date at 320 and
    // the time reference at 338.
    Bytes bext (602, true);
    std::memcpy (bext.getData(), "take 1", 6);
    std::memcpy (static_cast<char*> (bext.getData()) + 256, "recorder", 8);
    std::memcpy (static_cast<char*> (bext.getData()) + 320, "2026-12-30", 10);
    // The time reference is two little-endian 32-bit words, the low one at 338 and the high one at
    // 342: 0x10 in the low word gives 16, and 0x01 in the high word gives 2^32.
    static_cast<unsigned char*> (bext.getData())[338] = 0x10;
    static_cast<unsigned char*> (bext.getData())[342] = 0x01; // 2^32 + 16
    // The coding history is what follows the 602 fixed bytes. With these 7 the body has 609 bytes,
    // so the chunk gets a pad byte as well.
    bext.append ("A=PCM\r\n", 7);
    // INAM holds 3 bytes, so a pad byte stands between it and ICMT, and a reader has to skip it to
    // find the comment. ICMT carries a terminating zero and INAM none; both must come back as just
    // their text.
    const auto info =
        chunk ("LIST",
               joined ({ Bytes ("INFO", 4), chunk ("INAM", Bytes ("odd", 3)), chunk ("ICMT", Bytes ("said\0", 5)) }));
    // Metadata stands on both sides of the sound, so the search for it must not stop at the data
    // chunk.
    const auto wav = riffFile ({ plain,
                                 chunk ("bext", bext),
                                 info,
                                 wavSound(),
                                 chunk ("cue ", cuePoints (2, 2)),
                                 cueTexts ({ label ("labl", 1, "intro"), region (2) }) });
    const auto aiff = formFile ({ aiffCommon(), markers (2, { "intro", "end" }), aiffSound() });

    const auto metadataOf = [] (const Bytes& file)
    {
        // No audio is read, so the metadata has to be there as soon as the source is open. It is
        // returned by value, because the source is destroyed at the end of this statement.
        return quenvar::render::openSource (std::make_unique<juce::MemoryInputStream> (file, false), juce::File ("/in"))
            ->info()
            .metadata;
    };
    const auto wavMetadata = metadataOf (wav);
    // The values are ID, position, length and name. Cue 1 is at 0 and has a label but no region,
    // so its length is 0; cue 2 is at 10 and takes both its length of 40 and its name from the
    // region.
    const std::vector<quenvar::render::CuePoint> cues { { 1, 0, 0, "intro" }, { 2, 10, 40, "verse" } };
    EXPECT_EQ (wavMetadata.cuePoints, cues);
    ASSERT_TRUE (wavMetadata.broadcast.has_value());
    EXPECT_EQ (wavMetadata.broadcast->description, "take 1");
    EXPECT_EQ (wavMetadata.broadcast->originator, "recorder");
    EXPECT_EQ (wavMetadata.broadcast->originationDate, "2026-12-30");
    EXPECT_EQ (wavMetadata.broadcast->timeReferenceSamples, (juce::int64 { 1 } << 32) + 16);
    EXPECT_EQ (wavMetadata.broadcast->codingHistory, "A=PCM\r\n");
    EXPECT_EQ (wavMetadata[quenvar::render::Tag::title], "odd");
    EXPECT_EQ (wavMetadata[quenvar::render::Tag::comment], "said");

    // Markers carry no length, so it stays 0; the positions are 50 times the ID, as markers()
    // writes them.
    const std::vector<quenvar::render::CuePoint> markers { { 1, 50, 0, "intro" }, { 2, 100, 0, "end" } };
    EXPECT_EQ (metadataOf (aiff).cuePoints, markers);
}
