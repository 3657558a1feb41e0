// The saved state as a host sees it: the built bundle through juce::VST3PluginFormat.
#include "rigs/BuiltBundle.h"
#include "rigs/FuzzCorpus.h"
#include "rigs/HostedComponentState.h"

#include <gtest/gtest.h>

using quenvar::test::allParameterIds;
using quenvar::test::componentState;

namespace
{
constexpr double sampleRateHz = 48000.0;
constexpr int blockSize = 512;
// A string_view counts 15 characters without the terminating zero, which is also how the mark
// stands at the end of the state.
constexpr std::string_view privateDataMark { "JUCEPrivateData" };

// A failed load is recorded here but does not end the test, so callers still have to check the
// pointer.
std::unique_ptr<quenvar::hosting::HostedPlugin> loadPlugin()
{
    juce::String error;
    auto plugin =
        quenvar::hosting::HostedPlugin::load (quenvar::test::builtBundle(), sampleRateHz, blockSize, 2, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

// The plug-in's own document at the start of a component state.
std::unique_ptr<juce::XmlElement> pluginDocument (const juce::MemoryBlock& component)
{
    // The container stores the length of its own text, so the wrapper's data behind it is ignored.
    // Data that does not start as such a container gives null.
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), static_cast<int> (component.getSize()));
}

// The values stand in the order of allParameterIds, which must not have more entries than the
// array.
struct SavedValues
{
    std::array<double, 7> parameterValues {};
    double gainDb = 0.0;
};

// Anything absent from the document becomes NaN. NaN is unequal even to itself and fails each
// ordering check, so a missing value cannot pass as a match. If an ID occurs twice, the last entry
// counts.
SavedValues savedValuesOf (const juce::XmlElement& document)
{
    SavedValues values;
    values.gainDb = document.getDoubleAttribute ("gainDb", std::nan (""));

    for (size_t i = 0; i < allParameterIds.size(); ++i)
    {
        values.parameterValues[i] = std::nan ("");

        for (auto* param : document.getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == allParameterIds[i])
                values.parameterValues[i] = param->getDoubleAttribute ("value", std::nan (""));
    }

    return values;
}

// The noise spans half the amplitude to each side: 0.8 gives a peak of 0.4 and an RMS of about
// -12.7 dB, 0.01 gives about -50.8 dB. The 120 blocks are 61440 samples or 1.28 s, longer than the
// 400 ms default window, so the detector has time to warm up and the gain to move.
void rideNoise (quenvar::hosting::HostedPlugin& plugin, float amplitude)
{
    juce::Random random (77);
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (int block = 0; block < 120; ++block)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (channel, i, amplitude * (random.nextFloat() - 0.5f));

        plugin.process (buffer);
    }
}

void rideLoudNoise (quenvar::hosting::HostedPlugin& plugin)
{
    rideNoise (plugin, 0.8f);
}

// The description goes into the failure message, since there are far too many blocks to recognise
// one by its bytes.
struct DamagedBlock
{
    juce::String what;
    juce::MemoryBlock bytes;
};

// Damaged copies of a component state, all in the wrapper's data at its end: the plug-in's own
// block, a zero of eight bytes, the private data, its size in eight bytes, the mark.
std::vector<DamagedBlock> damagedWrapperData (const juce::MemoryBlock& component)
{
    const auto blockLength = component.getSize();
    // Offsets are found from the end backwards. In a block of 500 bytes with 40 bytes of private
    // data, the size field is at 500 - 15 - 8 = 477 and the wrapper's data begins at 477 - 40 - 8
    // = 429. The block must be intact, because the unsigned subtractions would wrap otherwise.
    const auto sizeFieldOffset = blockLength - privateDataMark.size() - sizeof (std::uint64_t);
    const auto privateDataSize = static_cast<std::uint64_t> (
        juce::ByteOrder::littleEndianInt64 (juce::addBytesToPointer (component.getData(), sizeFieldOffset)));
    const auto wrapperDataOffset = sizeFieldOffset - privateDataSize - sizeof (std::uint64_t);

    std::vector<DamagedBlock> blocks;

    // Changes only the size field in a fresh copy, lowest byte first: 0x0102 is written as 02 01
    // and six zeros.
    const auto withSizeField = [&] (std::uint64_t size)
    {
        auto bytes = component;
        for (size_t i = 0; i < sizeof (size); ++i)
            bytes[sizeFieldOffset + i] = static_cast<char> ((size >> (8 * i)) & 0xff);

        blocks.push_back ({ "size field " + juce::String (size), bytes });
    };

    const std::uint64_t length = blockLength;
    // The sizes sit around the points where a reader's arithmetic changes. With length - 31 the
    // eight-byte zero would start exactly at offset 0, and one more puts it before the block. With
    // length - 23 the private data itself would start at 0. The large values straddle the limits
    // of signed and unsigned 32-bit and signed 64-bit integers.
    for (const auto size : { std::uint64_t { 0 },
                             std::uint64_t { 1 },
                             privateDataSize - 1,
                             privateDataSize + 1,
                             length - 32,
                             length - 31,
                             length - 30,
                             length - 24,
                             length - 23,
                             length - 1,
                             length,
                             length + 1,
                             (std::uint64_t { 1 } << 31) - 1,
                             std::uint64_t { 1 } << 31,
                             std::uint64_t { 1 } << 32,
                             std::uint64_t { 1 } << 63,
                             ~std::uint64_t { 0 } })
        withSizeField (size);

    // Seeded, so a failing size can be reproduced. The first group covers the whole 64-bit range,
    // the second only sizes below twice the block, where a wrong size is most plausible.
    juce::Random random (2718);
    for (int i = 0; i < 32; ++i)
        withSizeField (static_cast<std::uint64_t> (random.nextInt64()));
    for (int i = 0; i < 16; ++i)
        withSizeField (static_cast<std::uint64_t> (random.nextInt (static_cast<int> (2 * blockLength))));

    // Covers the zero, the private data, the size field and the mark, with 15 copies for each
    // byte. A fixed value may equal the original byte and give an intact copy, which does no harm
    // because the test accepts saved values.
    for (auto offset = wrapperDataOffset; offset < blockLength; ++offset)
    {
        const auto original = static_cast<std::uint8_t> (component[offset]);
        // 0x04 and 0x84 start the framework's four-byte counts in compressed integers.
        std::vector<std::uint8_t> values { 0x00, 0x01, 0x04, 0x7f, 0x80, 0x84, 0xff };

        for (int bit = 0; bit < 8; ++bit)
            values.push_back (static_cast<std::uint8_t> (original ^ (1 << bit)));

        for (const auto value : values)
        {
            auto bytes = component;
            bytes[offset] = static_cast<char> (value);
            blocks.push_back ({ "byte " + juce::String (offset) + " set to " + juce::String (value), bytes });
        }
    }

    // The first bytes followed by the mark, down to the mark alone.
    for (size_t kept = 0; kept < blockLength - privateDataMark.size(); ++kept)
    {
        // The loop ends one byte before the point where the prefix and the mark together would
        // form the intact block again.
        juce::MemoryBlock bytes (component.getData(), kept);
        bytes.append (privateDataMark.data(), privateDataMark.size());
        blocks.push_back ({ "first " + juce::String (kept) + " bytes and the mark", bytes });
    }

    return blocks;
}
} // namespace

TEST (HostState, ARiddenInstanceComesBackWholeInAFreshOneAndTheWrapperFramingPassesThrough)
{
    auto source = loadPlugin();
    ASSERT_NE (source, nullptr);

    // None of these is a default, so a target that ignored the state would be noticed.
    const std::pair<const char*, float> settings[] = { { "min", -30.0f }, { "max", -9.5f },   { "speed", 0.5f },
                                                       { "range", 7.5f }, { "hold", -70.0f }, { "window", 250.0f } };
    for (const auto& [id, value] : settings)
        ASSERT_TRUE (source->setParameter (id, value)) << id;

    rideLoudNoise (*source);

    // The wrapper keeps its bypass switch in its private data, after the plug-in's block.
    auto* bypass = source->instance().getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    bypass->setValue (1.0f);

    const auto saved = source->getState();
    const auto component = componentState (saved);
    const auto document = pluginDocument (component);
    ASSERT_NE (document, nullptr);
    ASSERT_EQ (document->getTagName(), "Quenvar");

    const auto sourceValues = savedValuesOf (*document);
    // The lower bound in the next line is the range setting of 7.5 dB, which limits how far the
    // gain may be turned down.
    EXPECT_LT (sourceValues.gainDb, -1.0) << "the rider should have turned the loud noise down";
    EXPECT_GE (sourceValues.gainDb, -7.5);
    for (const auto& [id, value] : settings)
    {
        // The IDs are compared as text, because equal C strings may have different addresses. The
        // name is captured through an initialiser since C++17 does not let a lambda capture a
        // structured binding directly. Each ID must be in the list, or the index would point past
        // the values.
        const auto index =
            static_cast<size_t> (std::find_if (allParameterIds.begin(),
                                               allParameterIds.end(),
                                               [&, wanted = id] (auto* p) { return std::string_view (p) == wanted; }) -
                                 allParameterIds.begin());
        EXPECT_NEAR (sourceValues.parameterValues[index], value, 1e-4) << id;
    }

    // Framing: the plug-in's container, then the wrapper's data ending with its mark.
    const auto* componentBytes = static_cast<const char*> (component.getData());
    // The container is four bytes of magic number, four bytes of text length, the text and a
    // closing zero. A text of 300 bytes gives a block of 309, with the zero at index 308.
    const auto ownBlockSize = 8 + juce::ByteOrder::littleEndianInt (componentBytes + 4) + 1;
    // Fatal, because the next check subtracts the mark's length from the size and would otherwise
    // reach outside the data.
    ASSERT_GT (component.getSize(), ownBlockSize + privateDataMark.size());
    EXPECT_EQ (std::string_view (componentBytes + component.getSize() - privateDataMark.size(), privateDataMark.size()),
               privateDataMark);
    EXPECT_EQ (componentBytes[ownBlockSize - 1], '\0');

    auto target = loadPlugin();
    ASSERT_NE (target, nullptr);
    target->setState (saved);

    const auto resaved = target->getState();
    // Compared on its own first: if only the whole state differs, the change lies in what the host
    // format puts around the component state.
    EXPECT_EQ (componentState (resaved), component);
    EXPECT_EQ (resaved, saved);

    const auto targetDocument = pluginDocument (componentState (resaved));
    ASSERT_NE (targetDocument, nullptr);
    const auto targetValues = savedValuesOf (*targetDocument);
    // Exact equality is possible because no audio is processed between restoring and saving, so
    // the gain has had no chance to move.
    EXPECT_EQ (targetValues.gainDb, sourceValues.gainDb);
    EXPECT_EQ (targetValues.parameterValues, sourceValues.parameterValues);

    // The host's own view of the parameters follows the restore, bypass included.
    for (const auto* id : allParameterIds)
        EXPECT_EQ (target->findParameter (id)->getValue(), source->findParameter (id)->getValue()) << id;
    EXPECT_EQ (target->instance().getBypassParameter()->getValue(), 1.0f);
}

TEST (HostState, DamagedWrapperDataLeavesEachValueSavedOrUnchangedAndTheInstanceWorking)
{
    auto source = loadPlugin();
    auto target = loadPlugin();
    ASSERT_NE (source, nullptr);
    ASSERT_NE (target, nullptr);

    // Every value differs between the saved block and the instance it is restored into, so
    // that each restored value shows where it came from.
    for (const auto& [id, value] : { std::pair { "min", -30.0f },
                                     { "max", -9.5f },
                                     { "speed", 0.5f },
                                     { "range", 7.5f },
                                     { "hold", -70.0f },
                                     { "window", 250.0f } })
        ASSERT_TRUE (source->setParameter (id, value)) << id;
    rideLoudNoise (*source);
    source->instance().getBypassParameter()->setValue (1.0f);
    // Set after the last processed block on purpose. Processing with the reset on would bring the
    // gain back to 0 dB, and the saved state would lose the cut that sets it apart from the kept
    // one.
    source->findParameter ("reset")->setValue (1.0f);
    const auto saved = source->getState();

    // The quiet noise has an RMS of about -50.8 dB, just under the default hold threshold of -50
    // dB. Lowering the threshold lets the rider turn it up.
    target->setParameter ("hold", -80.0f);
    rideNoise (*target, 0.01f);
    const auto kept = target->getState();

    const auto savedValues = quenvar::test::hostedValuesOf (*source);
    const auto keptValues = quenvar::test::hostedValuesOf (*target);
    ASSERT_TRUE (savedValues.has_value() && keptValues.has_value());
    // If a value were the same in both states, a restored one would not show which state it came
    // from, so this is a precondition for the loop below.
    for (size_t i = 0; i < savedValues->hostValues.size(); ++i)
        ASSERT_NE (savedValues->hostValues[i], keptValues->hostValues[i]) << quenvar::test::hostedValueName (i);
    ASSERT_GT (keptValues->gainDb, 1.0) << "the rider should have turned the quiet noise up";
    ASSERT_LT (savedValues->gainDb, -1.0);

    juce::Random random (9);
    const auto damagedBlocks = damagedWrapperData (componentState (saved));

    for (const auto& [what, bytes] : damagedBlocks)
    {
        // Starts each case from the same known state; otherwise a value left by the previous block
        // could pass for one restored from this one.
        target->setState (kept);
        target->setState (quenvar::test::withComponentState (saved, bytes));

        const auto restored = quenvar::test::hostedValuesOf (*target);
        ASSERT_TRUE (restored.has_value()) << what << ": the instance no longer saves its own state";
        // Judged value by value: a damaged block may restore some values and leave others, but
        // must not produce a third value.
        const auto wrongValue = quenvar::test::valueNeitherSavedNorKept (*restored, *savedValues, *keptValues);
        EXPECT_FALSE (wrongValue.has_value()) << what << ": " << wrongValue.value_or (juce::String());
        // The samples continue from one random sequence across the cases, and the instance must
        // still give finite output after each block.
        ASSERT_TRUE (quenvar::test::processesFiniteAudio (target->instance(), random, 64)) << what;
    }

    // The instance still takes an intact block whole.
    target->setState (saved);
    const auto restored = quenvar::test::hostedValuesOf (*target);
    ASSERT_TRUE (restored.has_value());
    EXPECT_EQ (restored->hostValues, savedValues->hostValues);
    EXPECT_EQ (restored->gainDb, savedValues->gainDb);
}

// Whatever component state a host restores, the instance then saves a state that passes the
// plug-in's own check and reads back to the same bytes. The table: the blocks of two faults the
// host-state fuzzer found (one made JUCE's XML reader read outside its text inside the host's
// process, the other left an instance that saved a state it could not read back), which must
// change nothing, and every single-bit flip of a real plug-in block.
TEST (HostState, AfterAnyRestoreTheInstanceSavesAStateThatReadsBackTheSame)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->setParameter ("hold", -70.0f));
    rideLoudNoise (*plugin);
    const auto known = plugin->getState();
    const auto knownValues = quenvar::test::hostedValuesOf (*plugin);
    ASSERT_TRUE (knownValues.has_value());

    // mustChangeNothing separates blocks that have to be rejected whole from those that may still
    // be valid with another value.
    struct Case
    {
        juce::String what;
        juce::MemoryBlock component;
        bool mustChangeNothing;
    };
    std::vector<Case> cases;

    for (const auto* name : quenvar::test::stateFindings)
    {
        cases.push_back ({ name, quenvar::test::corpusFile ("host-corpus", name), true });
        // Guards against a missing or truncated corpus file, which would otherwise make the case
        // pass without testing anything. Eight bytes are just the container's header.
        ASSERT_GT (cases.back().component.getSize(), 8u) << name;
    }

    const auto component = componentState (known);
    const auto ownBlockSize = 8 + juce::ByteOrder::littleEndianInt (component.begin() + 4) + 1;
    // Only the plug-in's own block is flipped, including its header and closing zero. Bit 13, for
    // example, is byte 1 with the mask 1 << 5, and a block of 309 bytes gives 2472 cases.
    for (size_t bit = 0; bit < 8 * ownBlockSize; ++bit)
    {
        auto flipped = component;
        flipped[bit / 8] = static_cast<char> (flipped[bit / 8] ^ (1 << (bit % 8)));
        cases.push_back ({ "bit " + juce::String (bit) + " flipped", flipped, false });
    }

    for (const auto& c : cases)
    {
        // Restores the known state first, so that the comparison for blocks that must change
        // nothing has a fixed reference and no case inherits from the one before.
        plugin->setState (known);
        plugin->setState (quenvar::test::withComponentState (known, c.component));

        const auto restored = quenvar::test::hostedValuesOf (*plugin);
        ASSERT_TRUE (restored.has_value()) << c.what << ": the instance no longer saves a readable state";

        // A flipped bit can turn one digit into another and so leave a valid document with a new
        // value. Those cases therefore only have to lead to a state that can be saved and read
        // again.
        if (c.mustChangeNothing)
        {
            EXPECT_EQ (restored->hostValues, knownValues->hostValues) << c.what;
            EXPECT_EQ (restored->gainDb, knownValues->gainDb) << c.what;
        }

        const auto saved = plugin->getState();
        ASSERT_TRUE (quenvar::test::passesTheStateCheck (componentState (saved))) << c.what;
        // Saving, restoring and saving again must give identical bytes. A value that is altered or
        // rejected on reading would show up here as a difference between the two states.
        plugin->setState (saved);
        ASSERT_EQ (plugin->getState(), saved) << c.what;
    }
}
