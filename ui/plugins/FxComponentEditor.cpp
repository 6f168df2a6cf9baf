/*
 * Copies a clicked button's toggle state to enableToggle, without notifying, and to the children
 * from index 1 on; child 0 keeps its state.
 */
#include "ui/plugins/FxComponentEditor.h"

void FxComponentEditor::resized()
{
    enableToggle.setBounds(7, 10, 25, 20);
}

void FxComponentEditor::setChildrenEnabled(bool enabled)
{
    for (int i = 1; i < getNumChildComponents(); ++i)
        getChildComponent(i)->setEnabled(enabled);
}

void FxComponentEditor::buttonClicked(juce::Button* button)
{
    const bool on = button->getToggleState();
    enableToggle.setToggleState(on, juce::dontSendNotification);
    setChildrenEnabled(on);
}
