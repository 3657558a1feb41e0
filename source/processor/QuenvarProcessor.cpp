#include "processor/QuenvarProcessor.h"

#include "editor/QuenvarEditor.h"
#include "processor/Parameters.h"

QuenvarProcessor::QuenvarProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "Quenvar", createLayout())
{
}

juce::AudioProcessorValueTreeState::ParameterLayout QuenvarProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& spec : quenvar::floatParameters)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { spec.id, quenvar::parameterVersionHint },
            spec.name,
            quenvar::makeRange (spec),
            spec.defaultValue,
            juce::AudioParameterFloatAttributes()
                .withLabel (spec.label)
                .withStringFromValueFunction (spec.valueToText)));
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

void QuenvarProcessor::prepareToPlay (double, int)
{
}

void QuenvarProcessor::releaseResources()
{
}

void QuenvarProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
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

juce::AudioProcessorEditor* QuenvarProcessor::createEditor()
{
    return new QuenvarEditor (*this);
}

bool QuenvarProcessor::hasEditor() const
{
    return true;
}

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

bool QuenvarProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    if (input != output)
        return false;

    return output == juce::AudioChannelSet::stereo() || output == juce::AudioChannelSet::mono();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuenvarProcessor();
}
