/*
 * Keeps received messages in arrival order and acts as the model of its own list box. addMessage
 * appends and tells the list, which then asks getNumRows and paints the visible rows from the
 * vector.
 */
#include "ui/lists/ChannelSettingsComponent.h"

#include "ui/chat/MessageTime.h"

namespace
{
juce::String fromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}
} // namespace

ChannelSettingsComponent::ChannelSettingsComponent() = default;

ChannelSettingsComponent::~ChannelSettingsComponent()
{
    // The list holds a plain pointer to this object as its model, so it is detached before
    // destruction goes on.
    list.setModel(nullptr);
}

void ChannelSettingsComponent::buildLayout()
{
    list.setModel(this);
    // The list takes its size once, here, and no resized override follows later changes, so this
    // component needs its bounds before buildLayout.
    list.setBounds(getLocalBounds());
    list.setRowHeight(30);
    list.updateContent();
    addAndMakeVisible(list);
}

void ChannelSettingsComponent::addMessage(const ChatMessage& message)
{
    messages.push_back(message);
    list.updateContent();
}

int ChannelSettingsComponent::getNumRows()
{
    return static_cast<int>(messages.size());
}

void ChannelSettingsComponent::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool)
{
    // JUCE may ask for rows past the end of the data, so the index is checked before it is used.
    if (row < 0 || row >= getNumRows())
        return;
    const auto& message = messages[static_cast<size_t>(row)];
    const int half = height / 2;

    juce::String header = fromUtf8(message.sender);
    const auto time = messageTimeText(message.timestamp);
    if (time.isNotEmpty())
        header << ", " << time;
    g.setColour(juce::Colour(0xffa0aab1));
    g.setFont(juce::Font(10.0f));
    g.drawText(header, 2, 2, width, half, juce::Justification::topLeft, true);

    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(14.0f));
    g.drawText(fromUtf8(message.caption), 2, 14, width, half, juce::Justification::topLeft, true);
}

void ChannelSettingsComponent::listBoxItemClicked(int, const juce::MouseEvent&)
{
}
