/*
 * Shows the user name and password fields and passes their texts to the observer when the button
 * is pressed. buildForm adds the children and the button listener, so it has to run before the
 * form can be used.
 */
#include "ui/forms/LoginComponent.h"

// The bullet character is displayed in place of each typed one; getText still returns the real
// text.
LoginComponent::LoginComponent()
    : passwordEditor(juce::String(), static_cast<juce::juce_wchar>(0x2022))
{
}

void LoginComponent::buildForm()
{
    const juce::Font font(16.0f);

    usernameLabel.setText("Username", juce::dontSendNotification);
    addAndMakeVisible(usernameLabel);
    passwordLabel.setText("Password", juce::dontSendNotification);
    addAndMakeVisible(passwordLabel);

    for (auto* editor : { &usernameEditor, &passwordEditor })
    {
        editor->setColour(juce::TextEditor::textColourId, juce::Colour(0xffe76728));
        editor->setFont(font);
        addAndMakeVisible(*editor);
    }

    loginButton.setButtonText("Log in");
    loginButton.addListener(this);
    addAndMakeVisible(loginButton);
}

void LoginComponent::resized()
{
    usernameLabel.setBounds(0, 0, 160, 20);
    usernameEditor.setBounds(0, 20, 160, 30);
    passwordLabel.setBounds(0, 50, 160, 20);
    passwordEditor.setBounds(0, 70, 160, 30);
    loginButton.setBounds(0, 115, 160, 30);
}

void LoginComponent::buttonClicked(juce::Button*)
{
    if (observer != nullptr)
        observer->login(usernameEditor.getText(), passwordEditor.getText());
    // Emptied only after the call, which needs the texts, and also when no observer is set.
    usernameEditor.setText("", true);
    passwordEditor.setText("", true);
}
