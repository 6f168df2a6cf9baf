#pragma once

#include "ui/forms/LoginComponentObserver.h"

#include <juce_gui_basics/juce_gui_basics.h>

// User name, password and "Log in": the "Creator" tab while no login is stored.
class LoginComponent : public juce::Component, public juce::Button::Listener
{
public:
    LoginComponent();

    void buildForm();

    void paint(juce::Graphics&) override {}
    void resized() override;
    void buttonClicked(juce::Button* button) override;

    LoginComponentObserver* observer = nullptr;
    juce::Label usernameLabel;
    juce::Label passwordLabel;
    juce::TextEditor usernameEditor;
    juce::TextEditor passwordEditor;
    juce::TextButton loginButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LoginComponent)
};
