/*
 * Keeps two child components in the same place and makes one of them visible at a time, starting
 * with the first. Either pointer may be null and is then skipped.
 */
#include "ui/forms/FormSwitchComponent.h"

FormSwitchComponent::FormSwitchComponent(juce::Component* firstChild, juce::Component* secondChild)
    : first(firstChild), second(secondChild)
{
    if (first != nullptr)
        addAndMakeVisible(first);
    if (second != nullptr)
    {
        addAndMakeVisible(second);
        second->setVisible(false);
    }
}

void FormSwitchComponent::showFirst()
{
    if (first != nullptr)
        first->setVisible(true);
    if (second != nullptr)
        second->setVisible(false);
}

void FormSwitchComponent::showSecond()
{
    if (first != nullptr)
        first->setVisible(false);
    if (second != nullptr)
        second->setVisible(true);
}

// The hidden child is sized too, so switching needs no new layout.
void FormSwitchComponent::resized()
{
    if (first != nullptr)
        first->setBounds(getLocalBounds());
    if (second != nullptr)
        second->setBounds(getLocalBounds());
}
