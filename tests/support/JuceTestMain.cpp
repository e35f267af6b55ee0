// Test main for code that needs JUCE's message manager: the test thread is the message thread.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
