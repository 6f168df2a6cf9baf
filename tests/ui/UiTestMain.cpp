// GoogleTest main of the UI test programs: the tests run on the message thread with JUCE's GUI
// initialised, so panels and windows can be built and inspected.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/service/RestClient.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // The main window opens ALSA's default device at start-up. The machine's (a sound server's
    // plug-in, a card) would make the tests depend on the machine: this process and the programs
    // it starts get the tests' own, a silent device.
    setenv("ALSA_CONFIG_PATH", PELLIMORE_SOURCE_DIR "/tests/support/alsa.conf", 1);
    // JUCE installs its X error handlers only in a standalone application. Without a window
    // manager some window properties that it reads do not exist, and Xlib's default handler
    // would end the program as soon as a test puts a component on screen.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    const CurlGlobal curl;
    juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
