/*
 * Hosts the plug-in bundle as a render's processing stage and turns the render options into its
 * state. The constructor loads the bundle and keeps the state it starts with, so that restart can
 * return the same instance to it for another file. Both then go through setUp, which applies a
 * start state, checks the parameters, applies the options and reads the resulting values back.
 * Loading, state changes and teardown go through the message thread, while process runs directly
 * on its caller's thread. A start state has to pass the XML and base64 checks before JUCE's host
 * parses it.
 */
#include "render/PluginStage.h"

#include "base/Failure.h"
#include "base/MessageThread.h"
#include "output/OutputTarget.h"
#include "base/PrintedNames.h"
#include "QuenvarHost.h"
#include "processor/XmlContainerCheck.h"

#include <charconv>

namespace quenvar::render
{
namespace
{
    // Doubles as the identity check: a bundle that lacks one of the six parameters is refused by
    // name. The host's normalised 0 to 1 values are converted to their own units through the
    // parameter's range.
    RiderSettings settingsOf (const hosting::HostedPlugin& plugin, const juce::File& bundle)
    {
        auto valueOf = [&] (const char* id)
        {
            auto* parameter = plugin.findParameter (id);

            if (parameter == nullptr)
                throw Failure { printedName (bundle) + " is not Quenvar: it has no parameter " + juce::String (id) };

            return makeRange (*findParameterInfo (id)).convertFrom0to1 (parameter->getValue());
        };

        RiderSettings settings;
        settings.minDb = valueOf (ParameterIds::min);
        settings.maxDb = valueOf (ParameterIds::max);
        settings.speedSeconds = valueOf (ParameterIds::speed);
        settings.rangeDb = valueOf (ParameterIds::range);
        settings.holdDb = valueOf (ParameterIds::hold);
        settings.windowMilliseconds = valueOf (ParameterIds::window);
        return settings;
    }

    // A block in JUCE's base64 form, "size.characters". JUCE's host makes a block of the size
    // given before it decodes the characters, so only the size that the characters carry is
    // taken: a damaged one would have it allocate gigabytes, or throw.
    bool isBase64Block (std::string_view text)
    {
        // The dot is a base64 character here as well as the separator, so the first dot found is
        // the one that ends the size.
        constexpr std::string_view alphabet { ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+" };
        const auto dot = text.find ('.');

        // At most nine digits, so size * 8 below cannot overflow 64 bits.
        if (dot == std::string_view::npos || dot == 0 || dot > 9)
            return false;

        std::uint64_t size = 0;
        const auto digits = text.substr (0, dot);

        // The number must use up all the digits: "12a" stops at the "a" and is refused.
        if (std::from_chars (digits.data(), digits.data() + digits.size(), size).ptr != digits.data() + digits.size())
            return false;

        const auto characters = text.substr (dot + 1);
        // Six bits to a character, rounded up: 4 bytes are 32 bits, (32 + 5) / 6 = 6 characters,
        // so "4." followed by three is refused.
        return characters.size() == (size * 8 + 5) / 6 &&
               characters.find_first_not_of (alphabet) == std::string_view::npos;
    }

    // The block JUCE's VST3 host saves: the component's and the controller's states in base64.
    bool holdsHostState (const juce::MemoryBlock& state)
    {
        static const XmlDocumentForm hostStateForm { "VST3PluginState",
                                                     {},
                                                     { "IComponent", "IEditController" },
                                                     {},
                                                     isBase64Block };

        return xmlContainerHoldsDocument (state.getData(), static_cast<int> (state.getSize()), hostStateForm);
    }
} // namespace

PluginStage::PluginStage (const RenderOptions& options, const StreamInfo& stream)
{
    onMessageThread (
        [&]
        {
            juce::String error;
            plugin = hosting::HostedPlugin::load (options.plugin,
                                                  stream.sampleRateHz,
                                                  options.blockSize,
                                                  stream.numChannels,
                                                  error);

            if (plugin == nullptr)
                throw Failure { error };

            // Taken before setUp changes anything, since restart relies on it holding no start
            // state or option.
            freshState = plugin->getState();
            setUp (options);
        });
}

PluginStage::~PluginStage()
{
    // Reset here rather than left to the member's own destruction, which would run on whichever
    // thread destroys the stage.
    onMessageThread ([this] { plugin.reset(); });
}

void PluginStage::restart (const RenderOptions& options, const StreamInfo& stream)
{
    onMessageThread (
        [&]
        {
            juce::String error;

            if (! plugin->prepare (stream.sampleRateHz, options.blockSize, stream.numChannels, error))
                throw Failure { error };

            // Clears what the previous file's options and audio left in the state; setUp then
            // starts from the same point as after loading.
            plugin->setState (freshState);
            setUp (options);
        });
}

void PluginStage::setUp (const RenderOptions& options)
{
    if (options.startState != juce::File())
    {
        juce::MemoryBlock state;

        if (! options.startState.loadFileAsData (state))
            throw Failure { "cannot read the state file " + printedName (options.startState) };

        // JUCE's host reads the file with the framework's XML reader before the plug-in sees it.
        if (! holdsHostState (state))
            throw Failure { "the state file " + printedName (options.startState) +
                            " is not a state that --save-state wrote, or it is damaged" };

        plugin->setState (state);
    }

    // Read once first, so that a plug-in other than Quenvar is refused before it is changed.
    settingsOf (*plugin, options.plugin);

    // After the start state, so that a parameter given as an option wins over the value in the
    // file.
    for (const auto& setting : options.parameters)
        plugin->setParameter (setting.info->id, setting.value);

    // Read back from the plug-in, so that values from the start state or the defaults are included
    // with those the options set.
    riderSettings = settingsOf (*plugin, options.plugin);
}

PluginIdentity PluginStage::identity() const
{
    const auto& description = plugin->description();
    return { description.name, description.version, juce::File (description.fileOrIdentifier) };
}

void PluginStage::process (juce::AudioBuffer<float>& block)
{
    plugin->process (block);
}

juce::MemoryBlock PluginStage::state()
{
    juce::MemoryBlock current;
    // The lambda fills a local by reference, so this depends on onMessageThread returning only
    // once it has run.
    onMessageThread ([&] { current = plugin->getState(); });
    return current;
}

void writeState (const juce::MemoryBlock& state, const juce::File& target)
{
    if (const auto written = writeOutputFile (target, state.getData(), state.getSize()); written.failed())
        throw Failure { written.getErrorMessage() };
}

// Decimals are fixed per setting: a min of -6 reads "min -6.0 dB", and a window of 29.6 reads
// "window 30 ms".
juce::String describeSettings (const RiderSettings& settings)
{
    return "min " + juce::String (settings.minDb, 1) + " dB, max " + juce::String (settings.maxDb, 1) + " dB, speed " +
           juce::String (settings.speedSeconds, 2) + " s, range " + juce::String (settings.rangeDb, 1) + " dB, hold " +
           juce::String (settings.holdDb, 1) + " dB, window " +
           juce::String (juce::roundToInt (settings.windowMilliseconds)) + " ms";
}

} // namespace quenvar::render
