#include "editor/QuenvarEditor.h"

#include "processor/QuenvarProcessor.h"

QuenvarEditor::QuenvarEditor (QuenvarProcessor& p)
    : AudioProcessorEditor (p), processorRef (p)
{
    setSize (770, 450);
}

void QuenvarEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff14161b));
}
