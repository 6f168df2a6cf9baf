#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A text editor that shows a grey hint while it is empty.
class PlaceholderEditor : public juce::TextEditor
{
public:
    PlaceholderEditor();

    void paint(juce::Graphics& g) override;

    juce::String placeholder;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PlaceholderEditor)
};
