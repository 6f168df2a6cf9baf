#pragma once

#include "ui/forms/CreatorComponentObserver.h"
#include "ui/forms/PlaceholderEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

// The create-session form of the "Creator" tab.
class SessionCreatorComponent : public juce::Component, public juce::Button::Listener
{
public:
    SessionCreatorComponent();

    void buildForm();
    // Adds a server country; the first one added becomes the choice and enables
    // "Create Session".
    void addLocale(const std::string& code, const juce::String& label);

    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void buttonStateChanged(juce::Button* button) override;
    void createClicked();

    CreatorComponentObserver* observer = nullptr;
    juce::ToggleButton publicToggle;
    PlaceholderEditor descriptionEditor;
    juce::Label countryLabel;
    juce::ComboBox countryBox;
    juce::Label bitDepthLabel;
    juce::ComboBox bitDepthBox;
    juce::Label latencyLabel;
    juce::ComboBox latencyBox;
    juce::TextButton createButton;
    std::vector<std::string> localeCodes; // code of the country item with id n at n - 1

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SessionCreatorComponent)
};
