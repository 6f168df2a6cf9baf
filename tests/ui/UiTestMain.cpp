// GoogleTest main of the UI test programs: the tests run on the message thread with JUCE's GUI
// initialised, so panels and windows can be built and inspected.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/service/RestClient.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // JUCE installs its X error handlers only in a standalone application. Without a window
    // manager some window properties that it reads do not exist, and Xlib's default handler
    // would end the program as soon as a test puts a component on screen.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    const CurlGlobal curl;
    juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
