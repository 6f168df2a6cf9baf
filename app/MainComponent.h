#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Content of the main window and hub of the user interface.
class MainComponent : public juce::Component
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void buildLayout();

    juce::ResizableCornerComponent resizer { this, &constrainer };
    juce::ComponentBoundsConstrainer constrainer;
};
