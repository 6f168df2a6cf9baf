/*
 * Builds the join form and lets "Join Session" be pressed only while the id field holds six
 * characters. Typing runs through textEditorTextChanged, which normalises the text and switches
 * the button; a click then only signals the observer, which receives no id or latency with the
 * call.
 */
#include "ui/forms/SessionJoinerComponent.h"

#include "ui/forms/LatencyItems.h"

namespace
{
constexpr int sessionIdLength = 6;
}

SessionJoinerComponent::SessionJoinerComponent() = default;

void SessionJoinerComponent::buildForm()
{
    latencyLabel.setText("Receive Latency:", juce::dontSendNotification);
    latencyLabel.setColour(juce::Label::textColourId, juce::Colour(0xffdbdbdb));
    addAndMakeVisible(latencyLabel);

    latencyBox.clear(juce::sendNotificationAsync);
    addLatencyItems(latencyBox);
    addAndMakeVisible(latencyBox);

    sessionIdLabel.setText("Session-ID:", juce::dontSendNotification);
    sessionIdLabel.setColour(juce::Label::textColourId, juce::Colour(0xffdbdbdb));
    addAndMakeVisible(sessionIdLabel);

    sessionIdEditor.setJustification(juce::Justification::centred);
    sessionIdEditor.setColour(juce::TextEditor::textColourId, juce::Colour(0xffe76728));
    sessionIdEditor.setFont(juce::Font(22.0f, juce::Font::bold));
    sessionIdEditor.setMultiLine(false);
    sessionIdEditor.addListener(this);
    addAndMakeVisible(sessionIdEditor);

    joinButton.setButtonText("Join Session");
    joinButton.addListener(this);
    joinButton.setEnabled(false);
    addAndMakeVisible(joinButton);
}

void SessionJoinerComponent::resized()
{
    latencyLabel.setBounds(-5, 7, 160, 30);
    latencyBox.setBounds(0, 33, 160, 30);
    sessionIdLabel.setBounds(-5, 65, 160, 30);
    sessionIdEditor.setBounds(0, 90, 160, 30);
    joinButton.setBounds(0, 209, 160, 30);
}

void SessionJoinerComponent::buttonClicked(juce::Button* button)
{
    if (button == &joinButton && observer != nullptr)
        observer->joinSession();
}

void SessionJoinerComponent::textEditorTextChanged(juce::TextEditor& editor)
{
    if (&editor != &sessionIdEditor)
        return;

    // Typing "abc1234" becomes "ABC123", which is six long and enables the button. Only the length
    // decides, not which characters they are.
    auto text = sessionIdEditor.getText().toUpperCase();
    if (text.length() > sessionIdLength)
        text = text.substring(0, sessionIdLength);
    // setText with true announces a further change; that pass finds the text already normalised
    // and does not set it again, which ends the cycle.
    if (text != sessionIdEditor.getText())
        sessionIdEditor.setText(text, true);
    joinButton.setEnabled(text.length() == sessionIdLength);
}
