/*
 * Declares a component that is both the list's container and its model, so the rows and the view
 * share one lifetime.
 */
#pragma once

#include "engine/service/ChatMessage.h"
#include "ui/lists/ChannelSettingsObserver.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The list of the session's channel-settings messages: sender and time, then caption.
class ChannelSettingsComponent : public juce::Component, public juce::ListBoxModel
{
public:
    ChannelSettingsComponent();
    ~ChannelSettingsComponent() override;

    void buildLayout();
    void addMessage(const ChatMessage& message);

    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent& event) override;

    // The list reads its rows straight from here, so a change made outside addMessage needs
    // list.updateContent afterwards, on the message thread.
    std::vector<ChatMessage> messages;
    ChannelSettingsObserver* observer = nullptr;
    juce::ListBox list;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChannelSettingsComponent)
};
