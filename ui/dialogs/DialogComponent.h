#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/dialogs/DialogComponentObserver.h"

// A small dialog shown inside a parent component (not a window of its own): a title, an "Ok"
// and a "Cancel" button. It removes itself from the parent before it reports the answer, so the
// observer may show it again at once.
class DialogComponent : public juce::Component, public juce::Button::Listener
{
public:
    DialogComponent();

    void paint(juce::Graphics& g) override;
    void resized() override;

    virtual void closeDialog(bool ok);

    void buttonClicked(juce::Button* button) override;

    void showOn(juce::Component& parent, DialogComponentObserver* newObserver);
    void setTitle(const juce::String& newTitle) { title = newTitle; }
    const juce::String& getTitle() const { return title; }

protected:
    void removeFromParent();

    DialogComponentObserver* observer = nullptr;
    juce::String title;
    juce::TextButton okButton;
    juce::TextButton cancelButton;
};
