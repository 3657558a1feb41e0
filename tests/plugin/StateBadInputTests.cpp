/*
 * Feeds damaged, foreign and oddly formed saved states to a QuenvarProcessor and checks that each
 * is either ignored or leaves legal values and finite audio. The fixture prepares one processor
 * and keeps a block saved by a second one; the tests derive their input from that block, from
 * handwritten documents, from stored corpus files and from the seeded StateMutator. Values are
 * re-applied or read just before a restore, because processing audio and earlier restores can both
 * move them. Two tests look at the good path as well: equivalent documents must restore alike, and
 * whatever was restored must save in a form that reads back.
 */
#include "rigs/FuzzCorpus.h"
#include "rigs/StateTestSupport.h"

#include <gtest/gtest.h>

#include <iostream>
#include <vector>

using namespace quenvar::test;

namespace
{
using Bytes = std::vector<char>;

// Copies the data, so the result outlives the block; callers pass temporaries such as the return
// value of savedState().
Bytes bytesOf (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const char*> (block.getData());
    return Bytes (data, data + block.getSize());
}

// Stops at the first zero byte and leaves the terminator out, so the result is bare text with
// neither header nor closing zero.
Bytes bytesOf (const char* text)
{
    return Bytes (text, text + std::strlen (text));
}

// Wraps any text in the frame of a saved state without checking that it is XML, so that a case
// reaches the document check and does not already fail at the frame.
Bytes containerOfText (const char* text)
{
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4); // the framework's container mark
    // The length field counts the closing zero byte and is stored low byte first. For <Quenvar
    // gainDb="3"/>, 21 characters, it holds 22 and the whole block has 4 + 4 + 22 = 30 bytes.
    out.writeInt (static_cast<int> (std::strlen (text) + 1));
    out.write (text, std::strlen (text) + 1);
    return bytesOf (out.getMemoryBlock());
}

// Draws from the caller's generator, so the bytes depend on its seed and on all earlier draws. The
// size must not be negative; 0 gives an empty block.
Bytes randomBytes (juce::Random& random, int size)
{
    Bytes bytes (static_cast<size_t> (size));

    for (auto& byte : bytes)
        byte = static_cast<char> (random.nextInt (256));

    return bytes;
}

void restoreBytes (QuenvarProcessor& processor, const Bytes& bytes)
{
    // An empty vector may hand over a null pointer here, always together with size 0.
    processor.setStateInformation (bytes.data(), static_cast<int> (bytes.size()));
}

// Judges the frame only: false does not mean that the processor must accept the block, since the
// document inside may still be one it has to ignore.
bool hasBrokenFrame (const Bytes& bytes)
{
    return hasBrokenContainerFrame (bytes.data(), bytes.size());
}

// An instance that has left its defaults, and a real block saved by another instance whose
// values differ from it in every place, so that any restore from the block shows.
class BadStateInput : public ::testing::Test
{
protected:
    // Runs before each test on a new fixture object, so no test sees values that another one
    // restored.
    void SetUp() override
    {
        processor.prepareToPlay (48000.0, 512);
        // The gain has to lie within plus or minus the fourth value, the range, because a restore
        // limits it to that: -4.5 fits within 9 here, and 17.25 within 25 below.
        applyValues (processor, { { -31.5f, -12.0f, 5.0f, 9.0f, -61.0f, 777.0f, 0.0f }, -4.5 });
        ASSERT_TRUE (processesFiniteAudio (processor, random));
        // Read back after the audio has run, so the snapshot holds the gain that processing left
        // and the parameter values as the processor stores them, not the literals above.
        before = valuesOf (processor);

        QuenvarProcessor source;
        applyValues (source, { { -40.0f, -2.0f, 20.0f, 25.0f, -30.0f, 2000.0f, 1.0f }, 17.25 });
        // The source instance ends with this function; the block and its values are copies that
        // stay for the tests.
        realBlock = bytesOf (savedState (source));
        realBlockValues = valuesOf (source);
    }

    // Checks one block that must be ignored. Failures are reported without stopping, so one run
    // shows every case that goes wrong.
    void expectUntouchedAndProcessing (const Bytes& bytes, const juce::String& what)
    {
        // Undoes what the audio of the previous case did to the gain, and keeps one failing case
        // from spoiling those after it.
        applyValues (processor, before);
        restoreBytes (processor, bytes);
        // Must come before the audio check, since processing may move the gain and the comparison
        // is exact.
        EXPECT_EQ (valuesOf (processor), before) << what;
        EXPECT_TRUE (processesFiniteAudio (processor, random)) << what;
    }

    QuenvarProcessor processor;
    // Shared by the audio checks and the random blocks. With the fixed seed a failure comes back
    // on the next run, but adding or removing a draw changes all later ones.
    juce::Random random { 20261230 };
    InstanceValues before;
    Bytes realBlock;
    InstanceValues realBlockValues;
};
} // namespace

TEST_F (BadStateInput, UnreadableAndForeignBlocksLeaveEveryValueAndKeepTheAudioRunning)
{
    // No values need re-applying yet, because SetUp took its snapshot last on this processor.
    processor.setStateInformation (nullptr, 0);
    EXPECT_EQ (valuesOf (processor), before) << "null block";

    struct Case
    {
        juce::String what;
        Bytes bytes;
    };
    // Every block collected here must be ignored as a whole. The entries for min carry -3 while
    // the fixture holds -31.5, so a document that got through, even in part, shows in the
    // comparison.
    std::vector<Case> cases {
        { "empty block", {} },
        { "plain XML without the container",
          bytesOf ("<Quenvar gainDb=\"3\"><PARAM id=\"min\" value=\"-3\"/></Quenvar>") },
        { "another root tag", containerOfText ("<Other gainDb=\"3\"><PARAM id=\"min\" value=\"-3\"/></Other>") },
        { "root tag in other case",
          containerOfText ("<quenvar gainDb=\"3\"><PARAM id=\"min\" value=\"-3\"/></quenvar>") },
        { "a host's wrapper document",
          containerOfText ("<VST3PluginState><IComponent>AAAA</IComponent></VST3PluginState>") },
        { "text that is not XML", containerOfText ("gainDb = 3, min = -3") },
        { "JSON", containerOfText ("{\"gainDb\": 3, \"min\": -3}") },
        { "unclosed root", containerOfText ("<Quenvar gainDb=\"3\"><PARAM id=\"min\" value=\"-3\"/>") },
        { "unterminated tag", containerOfText ("<Quenvar gainDb=\"3\"") },
        { "text after the document", containerOfText ("<Quenvar gainDb=\"3\"/> and more") },
        { "not UTF-8", containerOfText ("<Quenvar gainDb=\"3\" x=\"\x87\xbb\xa6\"/>") },
        { "ends inside a character reference", containerOfText ("<Quenvar gainDb=\"3\" x=\"&#x") },
        { "processing instruction before text", containerOfText ("<Quenvar gainDb=\"3\"><?x?>text</Quenvar>") },
        { "self-referencing entity",
          containerOfText ("<!DOCTYPE Quenvar [<!ENTITY e \"x&e;\">]><Quenvar gainDb=\"3\">&e;</Quenvar>") },
        // Only what the plug-in's writer could have written passes: the names it writes, and no
        // reference, character or construct it never makes.
        { "an entity that expands to markup", containerOfText ("<Quenvar gainDb=\"3\">&<u>&#x;</Quenvar>") },
        { "a foreign element",
          containerOfText ("<Quenvar gainDb=\"3\"><PARAM id=\"min\" value=\"-3\"/><Thing/></Quenvar>") },
        { "an element inside an entry",
          containerOfText ("<Quenvar gainDb=\"3\"><PARAM id=\"min\" value=\"-3\"><PARAM/></PARAM></Quenvar>") },
        { "text inside an entry",
          containerOfText ("<Quenvar gainDb=\"3\"><PARAM id=\"min\" value=\"-3\">x</PARAM></Quenvar>") },
        { "text inside the root",
          containerOfText ("<Quenvar gainDb=\"3\">x<PARAM id=\"min\" value=\"-3\"/></Quenvar>") },
        { "a foreign attribute on the root", containerOfText ("<Quenvar gainDb=\"3\" x=\"1\"/>") },
        { "a foreign attribute on an entry",
          containerOfText ("<Quenvar><PARAM id=\"min\" value=\"-3\" x=\"1\"/></Quenvar>") },
        { "an attribute given twice", containerOfText ("<Quenvar gainDb=\"3\" gainDb=\"4\"/>") },
        { "attributes without white space between them",
          containerOfText ("<Quenvar><PARAM id=\"min\"value=\"-3\"/></Quenvar>") },
        { "another closing tag", containerOfText ("<Quenvar gainDb=\"3\"></Other>") },
        { "a nameless closing tag", containerOfText ("<Quenvar gainDb=\"3\"><PARAM id=\"min\" value=\"-3\"/></>") },
        { "a comment", containerOfText ("<Quenvar gainDb=\"3\"><!-- x --></Quenvar>") },
        { "a CDATA section", containerOfText ("<Quenvar gainDb=\"3\"><![CDATA[x]]></Quenvar>") },
        { "a byte order mark", containerOfText ("\xef\xbb\xbf<Quenvar gainDb=\"3\"/>") },
        { "a declaration whose value holds its end",
          containerOfText ("<?xml version=\"?>\"?><Quenvar gainDb=\"3\"/>") },
        { "a declaration with another name", containerOfText ("<?xml-stylesheet href=\"x\"?><Quenvar gainDb=\"3\"/>") },
    };

    // Values and text of every kind JUCE's writer never makes; each stands in a readable block
    // that would restore other values.
    for (const auto* value : { "&#x;",       "&#;",          "&#x3",         "&;",
                               "&amp",       "&AMP;",        "&e;",          "&#X33;",
                               "&#0;",       "&#x0;",        "&#xd800;",     "&#x110000;",
                               "&#1114112;", "&#x0000033;",  "&#00000051;",  "&#3a;",
                               "\xc1\xad",   "\xe0\x80\xb3", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                               "\xc3",       "\xa9",         "\x01",         "3<" })
    {
        // Only the value of min varies; the frame, the root and the gain around it are well
        // formed, so a block can be turned down for nothing but this text.
        const auto text = juce::String ("<Quenvar gainDb=\"3\"><PARAM id=\"min\" value=\"") + value + "\"/></Quenvar>";
        cases.push_back ({ "the value " + juce::String (value), containerOfText (text.toRawUTF8()) });
    }

    for (const auto* name : stateFindings)
    {
        const auto finding = corpusFile ("corpus", name);
        // A block of 8 bytes or fewer has no document after its header and would be ignored
        // whatever the processor does, so such a file must fail the test instead of passing
        // unnoticed.
        ASSERT_GT (finding.getSize(), 8u) << name;
        cases.push_back ({ name, bytesOf (finding) });
    }

    // The framework's reader counts the length field in characters, not bytes: a text with
    // multi-byte characters and no zero byte at its end is read past the block.
    const char multiByteText[] = "<Quenvar gainDb=\"3\"><PARAM id=\"min\" value=\"\xc3\xa9\"/></Quenvar>";
    {
        juce::MemoryOutputStream out;
        out.write ("VC2!", 4);
        // No 1 is added, as no zero byte follows. The text has 58 bytes but 57 characters, the two
        // bytes c3 a9 being one, so a reader that takes 58 characters goes one byte beyond the
        // end.
        out.writeInt (static_cast<int> (std::strlen (multiByteText)));
        out.write (multiByteText, std::strlen (multiByteText));
        cases.push_back ({ "a text without its closing zero byte", bytesOf (out.getMemoryBlock()) });
    }

    // The mark and the length field fill 8 bytes, so these cuts end inside the header or exactly
    // behind it, with no text at all.
    for (size_t size = 1; size <= 8; ++size)
        cases.push_back ({ juce::String (size) + " bytes of a real block",
                           Bytes (realBlock.begin(), realBlock.begin() + static_cast<long> (size)) });

    for (const auto size : { 1, 8, 9, 64, 500, 100000 })
        cases.push_back ({ juce::String (size) + " random bytes", randomBytes (random, size) });

    // Cut inside the document: everything from the header up to the closing tag's last character.
    for (auto size = realBlock.size() - 2; size >= 9; --size)
        cases.push_back ({ "real block truncated to " + juce::String (size),
                           Bytes (realBlock.begin(), realBlock.begin() + static_cast<long> (size)) });

    // Flips in the container mark, and in the root tag, which then no longer matches.
    for (size_t bit = 0; bit < 8 * 4; ++bit)
    {
        // Each flip starts from a fresh copy, so exactly one bit differs from the real block. Bit
        // 13, for example, is bit 5 of byte 1 and turns the C of the mark into c.
        auto flipped = realBlock;
        flipped[bit / 8] = static_cast<char> (flipped[bit / 8] ^ (1 << (bit % 8)));
        cases.push_back ({ "container mark bit " + juce::String (bit) + " flipped", flipped });
    }

    // The search starts behind the 8 header bytes, so its result lacks them: adding 8 gives the
    // position in the block, and 1 more steps over the opening bracket to the first letter of the
    // name.
    const auto tagStart =
        static_cast<size_t> (std::string_view (realBlock.data() + 8, realBlock.size() - 8).find ("<Quenvar") + 9);
    // Covers the seven letters of the name in the opening tag, 56 flips. Bit 5 turns Q into q,
    // which shows that the name is compared with regard to case.
    for (size_t bit = 0; bit < 8 * 7; ++bit)
    {
        auto flipped = realBlock;
        flipped[tagStart + bit / 8] = static_cast<char> (flipped[tagStart + bit / 8] ^ (1 << (bit % 8)));
        cases.push_back ({ "root tag bit " + juce::String (bit) + " flipped", flipped });
    }

    // Runs only once the list is complete, so the random blocks were drawn before any of these
    // audio checks uses the shared generator.
    for (const auto& c : cases)
        expectUntouchedAndProcessing (c.bytes, c.what);
}

// The plug-in's check takes every form in which the framework's writer writes the document, and
// the little more that a hand-edited one may use; each restores the same values and saves the
// same bytes as the block it was made from.
TEST_F (BadStateInput, DocumentsInEveryFormTheWriterMakesRestoreAndSaveAsTheOriginal)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (realBlock.data(), static_cast<int> (realBlock.size()));
    // Stops here on a block that cannot be read, since everything below dereferences the document.
    ASSERT_NE (xml, nullptr);
    const auto singleLine = xml->toString (juce::XmlElement::TextFormat().singleLine());
    // The replacements below search for exactly this text. Were it written differently, they would
    // change nothing and their cases would pass without testing anything.
    ASSERT_TRUE (singleLine.contains ("<PARAM id=\"min\" value=\"-40.0\"/>")) << singleLine;

    // A deep copy whose children are replaced by copies in reverse order. Each new element belongs
    // to the reversed document once added, and the original stays intact for the cases below.
    juce::XmlElement reversed (*xml);
    reversed.deleteAllChildElements();
    for (auto i = xml->getNumChildElements(); --i >= 0;)
        reversed.addChildElement (new juce::XmlElement (*xml->getChildElement (i)));

    struct Case
    {
        juce::String what;
        Bytes bytes;
    };
    // Each form must mean the same as the real block: &#x6d; is m, &#45; is a minus sign and &#48;
    // is 0, so the references still spell min and -40.0. Entries of unknown ID may be present but
    // must have no effect.
    const std::vector<Case> cases {
        { "with line breaks and indents", containerOfText (xml->toString().toRawUTF8()) },
        { "without the declaration",
          containerOfText (xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toRawUTF8()) },
        { "in single quotes", containerOfText (singleLine.replace ("\"", "'").toRawUTF8()) },
        { "with white space inside the tags",
          containerOfText (singleLine.replace ("=", " = ")
                               .replace ("/>", " />")
                               .replace ("</Quenvar>", "</Quenvar\n>")
                               .toRawUTF8()) },
        { "with character references",
          containerOfText (singleLine.replace ("id=\"min\" value=\"-40.0\"", "id=\"&#x6d;in\" value=\"&#45;4&#48;.0\"")
                               .toRawUTF8()) },
        { "with an entry of an unknown ID, named with every predefined entity",
          containerOfText (
              singleLine
                  .replace ("</Quenvar>",
                            "<PARAM id=\"&lt;&gt;&amp;&quot;&apos;\" value=\"1\"/><PARAM id=\"volume\"/></Quenvar>")
                  .toRawUTF8()) },
        { "with the entries in another order", bytesOf (containerFor (reversed)) },
        { "with a length field beyond the block and its zero byte inside",
          [&]
          {
              auto bytes = realBlock;
              // Stored low byte first, the four bytes read as 0x7fffffff, the largest int, far
              // more than the block holds; the text must then end at its own zero byte.
              bytes[4] = bytes[5] = bytes[6] = static_cast<char> (0xff);
              bytes[7] = 0x7f;
              return bytes;
          }() },
    };

    for (const auto& c : cases)
    {
        // Starts from values that differ from the block's, so a form that is wrongly ignored fails
        // the comparison below.
        applyValues (processor, before);
        restoreBytes (processor, c.bytes);
        EXPECT_EQ (valuesOf (processor), realBlockValues) << c.what;
        // Byte equality also shows that nothing of the altered form is carried along, neither the
        // other order nor the entries of unknown ID.
        EXPECT_EQ (bytesOf (savedState (processor)), realBlock) << c.what;
    }
}

// Some flips still leave a readable document (inside a number, say); what it restores must stay
// usable, and whatever is not readable must change nothing.
TEST_F (BadStateInput, EverySingleBitFlipOfARealBlockIsIgnoredOrRestoresLegalValues)
{
    for (size_t bit = 0; bit < 8 * realBlock.size(); ++bit)
    {
        auto flipped = realBlock;
        flipped[bit / 8] = static_cast<char> (flipped[bit / 8] ^ (1 << (bit % 8)));

        // Taken anew for every flip: values are not reset in this loop, so earlier flips may have
        // restored others and the audio may have moved the gain.
        const auto valuesBefore = valuesOf (processor);
        restoreBytes (processor, flipped);

        // Only a broken frame is certain to be ignored. A flip inside the document may go either
        // way, so for it just the two checks below apply.
        if (hasBrokenFrame (flipped))
        {
            ASSERT_EQ (valuesOf (processor), valuesBefore) << "bit " << bit;
        }

        ASSERT_TRUE (holdsLegalValues (processor)) << "bit " << bit << ": " << valuesOf (processor);
        ASSERT_TRUE (processesFiniteAudio (processor, random, 32)) << "bit " << bit;
    }
}

namespace
{
struct MutatedBlock
{
    Bytes bytes;
    // False makes no promise that the block is readable; the test then accepts either outcome as
    // long as the values are legal.
    bool mustBeIgnored = false; // another root tag, or an element the plug-in never writes
};

// Builds damaged and odd state blocks from real saved ones, always the same sequence for a seed.
class StateMutator
{
public:
    // The list must not be empty, because a block is picked from it by a random index.
    StateMutator (std::vector<Bytes> realBlocksToMutate, juce::int64 seed)
        : realBlocks (std::move (realBlocksToMutate)), random (seed)
    {
    }

    MutatedBlock next()
    {
        // Nine equally likely kinds; the default is the draw of 8.
        switch (random.nextInt (9))
        {
            case 0:
                return { truncated (pickRealBlock()) };
            case 1:
                return { withFlippedBits (pickRealBlock()) };
            case 2:
                return { withInsertedBytes (pickRealBlock()) };
            case 3:
                return { withDeletedBytes (pickRealBlock()) };
            case 4:
                return { withSplicedText (pickRealBlock()) };
            case 5:
                return { randomBytes (random, random.nextInt (600)) };
            case 6:
                // Takes the bytes alone and drops the flag, because the damage can undo its
                // reason: the piece PARAM is as long as Thing and may overwrite it, which leaves
                // an entry the plug-in does write.
                return { withFlippedBits (withSplicedText (containerWithOddValues ("Quenvar").bytes)) };
            case 7:
                // About one block in nine, some 11,100 of 100,000, which by itself is above the
                // minimum that the long test asks of ignored blocks.
                return containerWithOddValues ("Other");
            default:
                return containerWithOddValues ("Quenvar");
        }
    }

private:
    const Bytes& pickRealBlock()
    {
        return realBlocks[static_cast<size_t> (random.nextInt (static_cast<int> (realBlocks.size())))];
    }

    // Ranges from 0 up to and including the size, so it may name the end: truncation then keeps
    // the whole block, insertion appends, and deletion and splicing change nothing. An empty block
    // gives 0.
    size_t positionIn (const Bytes& bytes)
    {
        return static_cast<size_t> (random.nextInt (static_cast<int> (bytes.size()) + 1));
    }

    Bytes truncated (const Bytes& bytes)
    {
        return Bytes (bytes.begin(), bytes.begin() + static_cast<long> (positionIn (bytes)));
    }

    Bytes withFlippedBits (Bytes bytes)
    {
        // No byte could be picked from an empty block, which the random index below needs.
        if (bytes.empty())
            return bytes;

        // One to eight flips. Two may hit the same bit and cancel out, so the result can equal the
        // input.
        for (auto flips = 1 + random.nextInt (8); --flips >= 0;)
        {
            auto& byte = bytes[static_cast<size_t> (random.nextInt (static_cast<int> (bytes.size())))];
            byte = static_cast<char> (byte ^ (1 << random.nextInt (8)));
        }

        return bytes;
    }

    Bytes withInsertedBytes (Bytes bytes)
    {
        const auto inserted = randomBytes (random, 1 + random.nextInt (16));
        bytes.insert (bytes.begin() + static_cast<long> (positionIn (bytes)), inserted.begin(), inserted.end());
        return bytes;
    }

    Bytes withDeletedBytes (Bytes bytes)
    {
        const auto start = positionIn (bytes);
        // Deletes 1 to 32 bytes but stops at the end: with 100 bytes, start 90 and a length of 20,
        // only the last 10 go.
        const auto end = std::min (bytes.size(), start + static_cast<size_t> (1 + random.nextInt (32)));
        bytes.erase (bytes.begin() + static_cast<long> (start), bytes.begin() + static_cast<long> (end));
        return bytes;
    }

    // Overwrites a few bytes with pieces of XML and number syntax, which keep the document
    // readable far more often than random bytes do.
    Bytes withSplicedText (Bytes bytes)
    {
        static const char* const pieces[] = { "<",   ">",     "/>",    "\"",        "'",        "=",
                                              " ",   "PARAM", "value", "id",        "gainDb",   "Quenvar",
                                              "nan", "inf",   "-",     "e999",      "0",        "9",
                                              ".",   "&amp;", "<!--",  "<![CDATA[", "\xc3\xa9", "\xff" };
        const juce::String piece (pieces[random.nextInt (static_cast<int> (std::size (pieces)))]);
        const auto start = positionIn (bytes);

        // Keeps the size of the block, so a piece that reaches the end is cut: PARAM at position
        // 98 of 100 leaves just PA.
        for (size_t i = 0; i < piece.getNumBytesAsUTF8() && start + i < bytes.size(); ++i)
            bytes[start + i] = piece.toRawUTF8()[i];

        return bytes;
    }

    juce::String oddNumberText()
    {
        // Besides plain non-numbers these probe limits: 1e999 overflows a double, 1e-320 is below
        // its normal range, and 30.0000001 lies just outside the widest range of 30.
        static const char* const texts[] = { "nan",
                                             "-nan",
                                             "NaN",
                                             "inf",
                                             "-inf",
                                             "1e999",
                                             "-1e999",
                                             "1e308",
                                             "-1e308",
                                             "1e-320",
                                             "1000",
                                             "-1000",
                                             "30.0000001",
                                             "-30.0000001",
                                             "  12",
                                             "0x10",
                                             "12abc",
                                             "",
                                             "--5",
                                             "+7",
                                             "1,5",
                                             ("\xc2\xb1"
                                              "12.0 dB"),
                                             "true",
                                             "on" };

        switch (random.nextInt (3))
        {
            case 0:
                return texts[random.nextInt (static_cast<int> (std::size (texts)))];
            case 1:
                // Finite values of widely varying size, from below 1 up to 5e10 either way, so
                // that some fall inside the parameter ranges and many far outside.
                return juce::String ((random.nextDouble() - 0.5) * std::pow (10.0, random.nextInt (12)));
            default:
                return juce::String (random.nextInt());
        }
    }

    // A well-formed container with odd or missing gains, unknown and repeated parameter IDs,
    // values of every kind, and now and then an element of another name.
    MutatedBlock containerWithOddValues (const char* rootTag)
    {
        juce::XmlElement root (rootTag);
        bool holdsForeignElement = false;

        // One block in four has no gain at all, a form that is still readable.
        if (random.nextInt (4) != 0)
            root.setAttribute ("gainDb", oddNumberText());

        for (auto children = random.nextInt (10); --children >= 0;)
        {
            const auto isForeign = random.nextInt (40) == 0;
            // Once set, the flag stays set: a single foreign element among the up to nine children
            // rules out the whole block.
            holdsForeignElement = holdsForeignElement || isForeign;
            auto* param = root.createNewChildElement (isForeign ? "Thing" : "PARAM");
            // The extra draw stands for an unknown ID: with seven parameters, 0 to 6 name one of
            // them and 7 gives volume. Draws are independent, so IDs repeat.
            const auto whichId = random.nextInt (static_cast<int> (allParameterIds.size()) + 1);
            param->setAttribute ("id",
                                 whichId < static_cast<int> (allParameterIds.size())
                                     ? allParameterIds[static_cast<size_t> (whichId)]
                                     : "volume");

            if (random.nextInt (6) != 0)
                param->setAttribute ("value", oddNumberText());
        }

        // The view compares the characters of the tag; comparing the two pointers would compare
        // addresses.
        return { bytesOf (containerFor (root)), holdsForeignElement || std::string_view (rootTag) != "Quenvar" };
    }

    std::vector<Bytes> realBlocks;
    juce::Random random;
};
} // namespace

// A deterministic stand-in for the fuzzer that runs with every test run.
TEST_F (BadStateInput, HundredThousandMutatedBlocksAreIgnoredOrRestoreLegalValues)
{
    QuenvarProcessor fresh;
    // Three different origins: the other instance's values, the fixture's and the defaults. The
    // fixed seed makes the iteration number in a failure message point to the same block on every
    // run.
    StateMutator mutator ({ realBlock, bytesOf (savedState (processor)), bytesOf (savedState (fresh)) }, 4242);
    int mustBeIgnored = 0;
    int changedTheInstance = 0;

    for (int iteration = 0; iteration < 100000; ++iteration)
    {
        const auto block = mutator.next();
        const auto valuesBefore = valuesOf (processor);
        restoreBytes (processor, block.bytes);

        if (hasBrokenFrame (block.bytes) || block.mustBeIgnored)
        {
            ++mustBeIgnored;
            ASSERT_EQ (valuesOf (processor), valuesBefore) << "iteration " << iteration;
        }
        else if (valuesOf (processor) != valuesBefore)
        {
            // Counts visible changes only, so a readable block that restores the values already
            // present is in neither count.
            ++changedTheInstance;
        }

        ASSERT_TRUE (holdsLegalValues (processor)) << "iteration " << iteration << ": " << valuesOf (processor);
        ASSERT_TRUE (processesFiniteAudio (processor, random, 32)) << "iteration " << iteration;
    }

    std::cout << "mutated blocks that had to be ignored: " << mustBeIgnored
              << ", blocks that changed the instance: " << changedTheInstance << std::endl;

    // Both paths must have been exercised, or the mutator has lost its mix.
    EXPECT_GT (mustBeIgnored, 10000);
    // Guards against a processor that ignores everything, which would pass every check inside the
    // loop.
    EXPECT_GT (changedTheInstance, 10000);
}

// Whatever a block restores is what the next save writes, in a form that reads back: a project
// saved after a damaged one was opened stays readable.
TEST_F (BadStateInput, WhatAnyBlockRestoresIsSavedAgainInAFormThatReadsBack)
{
    // The order gives the index in a failure message its meaning: 0 is the real block, then come
    // the corpus files, then the mutated ones.
    std::vector<Bytes> blocks { realBlock };

    for (const auto* name : stateFindings)
        blocks.push_back (bytesOf (corpusFile ("corpus", name)));

    QuenvarProcessor fresh;
    StateMutator mutator ({ realBlock, bytesOf (savedState (processor)), bytesOf (savedState (fresh)) }, 1337);

    for (int i = 0; i < 20000; ++i)
        blocks.push_back (mutator.next().bytes);

    // A separate instance reads the saves, so that values the processor already holds cannot pass
    // for values that were read back.
    QuenvarProcessor reader;

    for (size_t i = 0; i < blocks.size(); ++i)
    {
        // Makes each block independent of those before it; for an ignored one the save is simply
        // that of these values.
        applyValues (processor, before);
        restoreBytes (processor, blocks[i]);
        // Holds a description only when the save fails to read back, and is empty on success.
        const auto fault = saveThatDoesNotReadBack (processor, reader);
        ASSERT_FALSE (fault.has_value()) << "block " << i << ": " << fault.value_or ("");
    }
}
