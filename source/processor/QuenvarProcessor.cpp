/*
 * Runs the plug-in's audio path and describes the plug-in to the host. Each block clears the
 * channels that have no input, takes a snapshot of the parameters, applies a pending reset, lets
 * the engine process the samples in place, then stores the gain it reached and publishes the meter
 * values. That stored gain is what the next block starts from, and it is also what the saved state
 * holds.
 */
#include "processor/QuenvarProcessor.h"

#include "editor/QuenvarEditor.h"
#include "processor/Parameters.h"

// The two lookups that follow the tree depend on createLayout having registered every ID.
QuenvarProcessor::QuenvarProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "Quenvar", createLayout()),
      rawParameters (parameters),
      resetWatcher (*parameters.getParameter (quenvar::ParameterIds::reset))
{
}

// getRawParameterValue returns null for an unknown ID and the result is dereferenced here, so an
// ID missing from the layout would fail as soon as the plug-in is constructed.
QuenvarProcessor::RawParameters::RawParameters (juce::AudioProcessorValueTreeState& tree)
    : min (*tree.getRawParameterValue (quenvar::ParameterIds::min)),
      max (*tree.getRawParameterValue (quenvar::ParameterIds::max)),
      speed (*tree.getRawParameterValue (quenvar::ParameterIds::speed)),
      range (*tree.getRawParameterValue (quenvar::ParameterIds::range)),
      hold (*tree.getRawParameterValue (quenvar::ParameterIds::hold)),
      window (*tree.getRawParameterValue (quenvar::ParameterIds::window)),
      reset (*tree.getRawParameterValue (quenvar::ParameterIds::reset))
{
}

// Parameters reach the host in the order they are added: the table's rows first, reset last.
juce::AudioProcessorValueTreeState::ParameterLayout QuenvarProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& info : quenvar::floatParameters)
    {
        layout.add (
            std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { info.id, quenvar::parameterVersionHint },
                                                         info.name,
                                                         quenvar::makeRange (info),
                                                         info.defaultValue,
                                                         juce::AudioParameterFloatAttributes()
                                                             .withLabel (info.label)
                                                             .withStringFromValueFunction (info.valueToText)));
    }

    layout.add (std::make_unique<juce::AudioParameterBool> (
        juce::ParameterID { quenvar::ParameterIds::reset, quenvar::parameterVersionHint },
        quenvar::resetName,
        false));

    return layout;
}

const juce::String QuenvarProcessor::getName() const
{
    return "Quenvar";
}

void QuenvarProcessor::prepareToPlay (double sampleRate, int)
{
    // Restarts the warm-up; the gain the rider has reached is kept.
    engine.prepare (sampleRate);
}

void QuenvarProcessor::releaseResources()
{
}

void QuenvarProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Decaying signals can reach denormal floats, which are very slow on some processors; they are
    // flushed to zero until this method returns.
    juce::ScopedNoDenormals noDenormals;

    const auto activeChannels = clearChannelsWithoutInput (buffer, getTotalNumInputChannels());
    const auto numSamples = buffer.getNumSamples();

    // An empty block takes no reset and leaves the gain and the meters as they were.
    if (activeChannels == 0 || numSamples == 0)
        return;

    const auto settings = readParameters();
    // Comes before the gain is loaded for the engine, so a reset already takes effect in this
    // block.
    applyResetEdge (settings.resetIsOn);

    const auto result = engine.process (buffer.getArrayOfWritePointers(),
                                        activeChannels,
                                        numSamples,
                                        settings.rider,
                                        currentGainDb.load());
    currentGainDb.store (result.gainDb);
    publishMeterFeed (result);
}

// JUCE does not promise silence in channels beyond the inputs, so they are cleared. With one input
// and a two-channel buffer, channel 1 is cleared and 1 is returned; the smaller count keeps the
// engine within the buffer.
int QuenvarProcessor::clearChannelsWithoutInput (juce::AudioBuffer<float>& buffer, int numInputChannels)
{
    const auto numChannels = buffer.getNumChannels();

    for (int channel = numInputChannels; channel < numChannels; ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    return std::min (numChannels, numInputChannels);
}

QuenvarProcessor::BlockSettings QuenvarProcessor::readParameters() const noexcept
{
    BlockSettings settings {};
    settings.rider.minDb = rawParameters.min.load();
    settings.rider.maxDb = rawParameters.max.load();
    settings.rider.speedSeconds = rawParameters.speed.load();
    settings.rider.rangeDb = rawParameters.range.load();
    settings.rider.holdDb = rawParameters.hold.load();
    settings.rider.windowMilliseconds = rawParameters.window.load();
    // The tree holds the switch as a float, 0 or 1, so the middle separates the two.
    settings.resetIsOn = rawParameters.reset.load() > 0.5f;
    return settings;
}

void QuenvarProcessor::applyResetEdge (bool resetIsOn) noexcept
{
    // Both are taken every block, so neither carries a stale switch-on into a later block.
    const auto switchedOn = engine.takeResetEdge (resetIsOn);
    const auto pulsedBetweenBlocks = resetWatcher.takeRequest();

    // Either source is enough, and both together still make one reset.
    if (switchedOn || pulsedBetweenBlocks)
        currentGainDb.store (0.0);
}

// The output level is worked out, not measured: -30 dB in with +6 dB of gain shows as -24 dB.
void QuenvarProcessor::publishMeterFeed (const quenvar::RiderResult& result) noexcept
{
    meterInputDb.store (static_cast<float> (result.inputLevelDb));
    meterOutputDb.store (static_cast<float> (result.gainDb + result.inputLevelDb));
    meterGainDb.store (static_cast<float> (result.gainDb));
    meterHolding.store (result.holding);
}

double QuenvarProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool QuenvarProcessor::acceptsMidi() const
{
    return false;
}

bool QuenvarProcessor::producesMidi() const
{
    return false;
}

bool QuenvarProcessor::isMidiEffect() const
{
    return false;
}

// The caller takes ownership of the editor.
juce::AudioProcessorEditor* QuenvarProcessor::createEditor()
{
    return new QuenvarEditor (*this);
}

bool QuenvarProcessor::hasEditor() const
{
    return true;
}

// A single unnamed program; selecting or renaming it does nothing.
int QuenvarProcessor::getNumPrograms()
{
    return 1;
}

int QuenvarProcessor::getCurrentProgram()
{
    return 0;
}

void QuenvarProcessor::setCurrentProgram (int)
{
}

const juce::String QuenvarProcessor::getProgramName (int)
{
    return {};
}

void QuenvarProcessor::changeProgramName (int, const juce::String&)
{
}

// Accepts mono to mono and stereo to stereo. Unequal layouts are refused, as the block is
// processed in place with one channel count for input and output.
bool QuenvarProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    if (input != output)
        return false;

    return output == juce::AudioChannelSet::stereo() || output == juce::AudioChannelSet::mono();
}

// The entry point through which JUCE's plug-in wrappers create an instance, which they then own.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuenvarProcessor();
}
