#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/service/CurlGlobal.h"

#include <memory>

// The application object: owns the main window, whose content is the MainComponent.
class pellimorejuceApplication : public juce::JUCEApplication
{
public:
    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow(const juce::String& name);
        // Never closes the window itself: quitting runs the shutdown, which ends a session first.
        void closeButtonPressed() override;
    };

    // Names the program's JACK client after the program (app/JackClientName.h).
    pellimorejuceApplication();
    ~pellimorejuceApplication() override;

    const juce::String getApplicationName() override { return "pellimore-app"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

    MainWindow* getMainWindow() const { return mainWindow.get(); }

private:
    // libcurl's process-wide set-up, made before the window's first service request and
    // released after the window (and with it every request) is gone.
    CurlGlobal curl;
    std::unique_ptr<MainWindow> mainWindow;
};
