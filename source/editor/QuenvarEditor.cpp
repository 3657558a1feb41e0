#include "editor/QuenvarEditor.h"

#include "editor/Palette.h"
#include "processor/QuenvarProcessor.h"

QuenvarEditor::QuenvarEditor (QuenvarProcessor& p)
    : AudioProcessorEditor (p), processorRef (p)
{
    setSize (770, 450);
}

void QuenvarEditor::paint (juce::Graphics& g)
{
    g.fillAll (Palette::background);
}
