#pragma once

#include "engine/service/ChatMessage.h"
#include "ui/chat/ChatListObserver.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The scrolling content of the chat panel: every message drawn by its content type,
// the list sized to the height of what it drew.
class ChatList : public juce::Component
{
public:
    ChatList(ChatListObserver* observer, int scrollBarWidth);

    void paint(juce::Graphics& g) override;

    void addMessage(const ChatMessage& message);
    const std::vector<ChatMessage>& getMessages() const { return messages; }
    int getContentHeight() const { return contentHeight; }

    // Finds the longest part of text from start that fits into width (only spaces
    // break a line; a space at the break is dropped). Returns the start of the next
    // line, or -1 when the text ends with this line (line is left alone when start
    // is already at the end). At least one character is taken per line, so a width
    // narrower than a character still advances.
    static int wrapText(const juce::String& text, int start, const juce::Font& font, int width,
                        juce::String& line);

private:
    int drawChatMessage(int index, juce::Graphics& g, int width, int top);
    int messageHeight(int index, int width);
    const juce::StringArray& contentLines(int index, int width);

    ChatListObserver* observer;
    int contentHeight = 1;
    int scrollBarWidth;
    std::vector<ChatMessage> messages;

    // Wrapped content lines of each "CHAT" message for wrappedWidth: wrapping is by far
    // the costliest step of a paint, and the list repaints continually while shown.
    std::vector<juce::StringArray> wrapped;
    std::vector<bool> wrappedValid;
    int wrappedWidth = -1;
};
