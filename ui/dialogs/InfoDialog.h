#pragma once

#include "ui/dialogs/DialogComponent.h"

// Shows a title and a message with a single "Ok" button.
class InfoDialog : public DialogComponent
{
public:
    InfoDialog();

    void paint(juce::Graphics& g) override;
    void resized() override;
    void closeDialog(bool ok) override;

    void setMessage(const juce::String& text) { message = text; }
    const juce::String& getMessage() const { return message; }

private:
    juce::String message;
};
