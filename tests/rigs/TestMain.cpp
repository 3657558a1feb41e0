#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    // The calling thread becomes JUCE's message thread, as in a host.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
