/*
 * Declares a form whose constructor leaves it empty: buildForm has to run before the controls show
 * or react.
 */
#pragma once

#include "ui/forms/JoinerComponentObserver.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The join-session form of the "Joiner" tab.
class SessionJoinerComponent : public juce::Component,
                               public juce::Button::Listener,
                               public juce::TextEditor::Listener
{
public:
    SessionJoinerComponent();

    void buildForm();

    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void textEditorTextChanged(juce::TextEditor& editor) override;

    // Not owned; while it is null, clicks on the join button do nothing. It must outlive its use
    // here.
    JoinerComponentObserver* observer = nullptr;
    juce::Label sessionIdLabel;
    juce::TextEditor sessionIdEditor;
    juce::Label latencyLabel;
    juce::ComboBox latencyBox;
    juce::TextButton joinButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SessionJoinerComponent)
};
