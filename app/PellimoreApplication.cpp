/*
 * Ties the main window's life to the application's. The constructor sets the JACK client name, so
 * it is in place before initialise builds the window and its MainComponent. The close button only
 * asks for a quit, which leads JUCE to call shutdown, where the window is destroyed.
 */
#include "app/PellimoreApplication.h"

#include "app/JackClientName.h"
#include "app/MainComponent.h"

pellimorejuceApplication::MainWindow::MainWindow(const juce::String& name)
    : juce::DocumentWindow(name,
                           juce::LookAndFeel::getDefaultLookAndFeel().findColour(
                               juce::ResizableWindow::backgroundColourId),
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                           true)
{
    setUsingNativeTitleBar(true);
    setContentOwned(new MainComponent(), true);
    // Only the content's corner resizer changes the size; the window follows its content.
    setResizable(false, false);
    // The window already has its content's size from setContentOwned, so this only centres it.
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
}

void pellimorejuceApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

pellimorejuceApplication::pellimorejuceApplication()
{
    pellimore::setJackClientName(getApplicationName().toStdString());
}

pellimorejuceApplication::~pellimorejuceApplication() = default;

void pellimorejuceApplication::initialise(const juce::String&)
{
    mainWindow = std::make_unique<MainWindow>(getApplicationName());
}

void pellimorejuceApplication::shutdown()
{
    mainWindow.reset();
}

void pellimorejuceApplication::systemRequestedQuit()
{
    quit();
}
