#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Holds a session form and that role's session display, showing one of them.
// Owns neither.
class FormSwitchComponent : public juce::Component
{
public:
    FormSwitchComponent(juce::Component* first, juce::Component* second);

    void showFirst();
    void showSecond();
    void resized() override;

    juce::Component* first;
    juce::Component* second;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FormSwitchComponent)
};
