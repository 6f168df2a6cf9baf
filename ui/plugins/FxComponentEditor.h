#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The component an effect host builds its controls into. Its toggle, which is never shown,
// can switch every control but the first on and off.
class FxComponentEditor : public juce::Component, public juce::Button::Listener
{
public:
    void resized() override;

    virtual void setChildrenEnabled(bool enabled);

    void buttonClicked(juce::Button* button) override;

private:
    juce::ToggleButton enableToggle;
};
