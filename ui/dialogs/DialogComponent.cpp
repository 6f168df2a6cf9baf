/*
 * Gives the dialogs their title, their two buttons and the way a click closes them. Both buttons
 * are listened to here, but a derived dialog has to add the ones it shows as children. A click
 * ends in the virtual closeDialog; the version here only leaves the parent, while an override can
 * also report to the observer that showOn has set.
 */
#include "ui/dialogs/DialogComponent.h"

#include <algorithm>
#include <cmath>

DialogComponent::DialogComponent()
{
    okButton.addListener(this);
    cancelButton.addListener(this);
    setSize(300, 400);
}

void DialogComponent::paint(juce::Graphics& g)
{
    const int w = getWidth();
    g.fillAll(juce::Colour(0xff323e44));
    const juce::Font font(17.0f, juce::Font::bold);
    g.setFont(font);
    g.setColour(juce::Colour(0xffc0c0c0));
    // Centred; a title wider than the dialog gets the whole width and an ellipsis instead of
    // being cut off at both edges.
    const int tw = std::min(static_cast<int>(std::ceil(font.getStringWidthFloat(title))), w);
    // A title 100 pixels wide in a dialog of 300 starts at 150 - 50 = 100.
    g.drawText(title, w / 2 - tw / 2, 10, tw, 25, juce::Justification::left, true);
}

void DialogComponent::resized()
{
    okButton.setButtonText("Ok");
    cancelButton.setButtonText("Cancel");
}

void DialogComponent::closeDialog(bool)
{
    removeFromParent();
}

void DialogComponent::buttonClicked(juce::Button* button)
{
    if (button == &okButton)
        closeDialog(true);
    else if (button == &cancelButton)
        closeDialog(false);
}

void DialogComponent::showOn(juce::Component& parent, DialogComponentObserver* newObserver)
{
    observer = newObserver;
    setVisible(true);
    parent.addAndMakeVisible(this);
    toFront(true);
}

void DialogComponent::removeFromParent()
{
    // Without a parent there is nothing to do, so closing a dialog twice does no harm here.
    if (auto* parent = getParentComponent())
        parent->removeChildComponent(this);
}
