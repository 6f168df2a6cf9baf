/*
 * Shows a title and a message, and reports to the observer when Ok closes it.
 */
#include "ui/dialogs/InfoDialog.h"

InfoDialog::InfoDialog()
{
    addAndMakeVisible(okButton);
    // Comes after the button is added; the size change calls resized, which places it.
    setBounds(100, 100, 400, 200);
}

void InfoDialog::paint(juce::Graphics& g)
{
    const int w = getWidth();
    g.fillAll(juce::Colour(0xff555555));
    g.setColour(juce::Colour(0xffc0c0c0));
    g.setFont(juce::Font(15.0f));
    g.drawText(title, w / 2, 15, w, 25, juce::Justification::left, true);
    if (message.isNotEmpty())
    {
        g.setFont(juce::Font(12.0f));
        // 50 is the baseline of the first line, not its top. A dialog 400 wide leaves 370 for the
        // text.
        g.drawMultiLineText(message, 15, 50, w - 30, juce::Justification(25), 36.0f);
    }
}

void InfoDialog::resized()
{
    DialogComponent::resized();
    okButton.setBounds(getWidth() / 2 - 10, 85, 60, 30);
}

void InfoDialog::closeDialog(bool ok)
{
    removeFromParent();
    if (observer != nullptr)
        observer->dialogClosed(this, ok, "");
}
