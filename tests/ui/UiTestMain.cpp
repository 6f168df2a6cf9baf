// GoogleTest main of the UI test programs: the tests run on the message thread with JUCE's GUI
// initialised, so panels and windows can be built and inspected.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
