// The saved state as a host sees it: the built bundle through juce::VST3PluginFormat.
#include "BuiltBundle.h"
#include "QuenvarHost.h"
#include "StateTestSupport.h"

#include <gtest/gtest.h>

using quenvar::test::allParameterIds;

namespace
{
constexpr double sampleRateHz = 48000.0;
constexpr int blockSize = 512;
constexpr std::string_view privateDataMark { "JUCEPrivateData" };

// Each call loads a separate instance. A failed load is reported here and gives null, so the
// caller has to check before using the result.
std::unique_ptr<quenvar::hosting::HostedPlugin> loadPlugin()
{
    juce::String error;
    auto plugin =
        quenvar::hosting::HostedPlugin::load (quenvar::test::builtBundle(), sampleRateHz, blockSize, 2, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

// The component state inside the host's saved block: the plug-in's own block followed by the
// wrapper's private data.
juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    // The host's block is itself a binary XML container, with the component's bytes as Base64 text
    // inside it. If the container can't be read or the element is missing, the result stays empty.
    const auto hostXml =
        juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
    juce::MemoryBlock component;

    if (hostXml != nullptr)
        if (auto* element = hostXml->getChildByName ("IComponent"))
            component.fromBase64Encoding (element->getAllSubText());

    return component;
}

// The plug-in's own document at the start of a component state.
std::unique_ptr<juce::XmlElement> pluginDocument (const juce::MemoryBlock& component)
{
    // The container's header gives the length of its text, so the wrapper's data behind it is not
    // parsed.
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), static_cast<int> (component.getSize()));
}

struct SavedValues
{
    // In the order of allParameterIds, so an index found there also applies here.
    std::array<double, 7> parameterValues {};
    double gainDb = 0.0;
};

// Anything missing from the document becomes NaN rather than 0. NaN equals nothing, itself
// included, so a missing value fails the later comparisons even when both documents lack it.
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

// The fixed seed gives the same noise on every run. Samples lie between -0.4 and 0.4, and 120
// blocks of 512 are 61440 samples, or 1.28 seconds at 48 kHz, time for the gain to move.
void rideLoudNoise (quenvar::hosting::HostedPlugin& plugin)
{
    juce::Random random (77);
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (int block = 0; block < 120; ++block)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (channel, i, 0.8f * (random.nextFloat() - 0.5f));

        plugin.process (buffer);
    }
}
} // namespace

// One instance is given settings, a ridden gain and bypass, then saved; a second one loads that
// state and saves it again. The two states are compared as bytes first, then as parsed values,
// then through the parameters the host sees.
TEST (HostState, ARiddenInstanceComesBackWholeInAFreshOneAndTheWrapperFramingPassesThrough)
{
    auto source = loadPlugin();
    ASSERT_NE (source, nullptr);

    // Six of the seven parameters get values of their own; the remaining one is only compared
    // between the two instances.
    const std::pair<const char*, float> settings[] = { { "min", -30.0f }, { "max", -9.5f },   { "speed", 0.5f },
                                                       { "range", 7.5f }, { "hold", -70.0f }, { "window", 250.0f } };
    for (const auto& [id, value] : settings)
        ASSERT_TRUE (source->setParameter (id, value)) << id;

    rideLoudNoise (*source);

    // The wrapper keeps its bypass switch in its private data, after the plug-in's block.
    auto* bypass = source->instance().getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    // Switched on after the noise has been processed, so it can't affect the riding above.
    bypass->setValue (1.0f);

    const auto saved = source->getState();
    const auto component = componentState (saved);
    const auto document = pluginDocument (component);
    ASSERT_NE (document, nullptr);
    ASSERT_EQ (document->getTagName(), "Quenvar");

    const auto sourceValues = savedValuesOf (*document);
    EXPECT_LT (sourceValues.gainDb, -1.0) << "the rider should have turned the loud noise down";
    // The range was set to 7.5, so the gain may not fall below -7.5 dB.
    EXPECT_GE (sourceValues.gainDb, -7.5);
    for (const auto& [id, value] : settings)
    {
        // The IDs are C strings, so they are compared as string_view, by their text and not their
        // address. Each ID in settings must occur in allParameterIds, since the position found is
        // used as an index.
        const auto index =
            static_cast<size_t> (std::find_if (allParameterIds.begin(),
                                               allParameterIds.end(),
                                               [&, wanted = id] (auto* p) { return std::string_view (p) == wanted; }) -
                                 allParameterIds.begin());
        EXPECT_NEAR (sourceValues.parameterValues[index], value, 1e-4) << id;
    }

    // Framing: the plug-in's container, then the wrapper's data ending with its mark.
    const auto* componentBytes = static_cast<const char*> (component.getData());
    // The container is two four-byte integers, the second being the text's length, then the text
    // and a closing zero. A text of 300 bytes makes 8 + 300 + 1 = 309, with the zero at index 308.
    const auto ownBlockSize = 8 + juce::ByteOrder::littleEndianInt (componentBytes + 4) + 1;
    // Strictly greater, so the wrapper must have stored something between the plug-in's block and
    // the mark. It also keeps the reads below inside the data.
    ASSERT_GT (component.getSize(), ownBlockSize + privateDataMark.size());
    EXPECT_EQ (std::string_view (componentBytes + component.getSize() - privateDataMark.size(), privateDataMark.size()),
               privateDataMark);
    EXPECT_EQ (componentBytes[ownBlockSize - 1], '\0');

    auto target = loadPlugin();
    ASSERT_NE (target, nullptr);
    target->setState (saved);

    // Saved again before any audio is processed, so the gain in it can only come from the restored
    // state.
    const auto resaved = target->getState();
    EXPECT_EQ (componentState (resaved), component);
    EXPECT_EQ (resaved, saved);

    const auto targetDocument = pluginDocument (componentState (resaved));
    ASSERT_NE (targetDocument, nullptr);
    const auto targetValues = savedValuesOf (*targetDocument);
    EXPECT_EQ (targetValues.gainDb, sourceValues.gainDb);
    // Exact equality, without the tolerance used above: a save and restore may not shift a value
    // even by rounding.
    EXPECT_EQ (targetValues.parameterValues, sourceValues.parameterValues);

    // The host's own view of the parameters follows the restore, bypass included.
    for (const auto* id : allParameterIds)
        EXPECT_EQ (target->findParameter (id)->getValue(), source->findParameter (id)->getValue()) << id;
    EXPECT_EQ (target->instance().getBypassParameter()->getValue(), 1.0f);
}
