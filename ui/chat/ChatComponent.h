#pragma once

#include "engine/service/ChatMessage.h"
#include "ui/chat/ChatComponentObserver.h"
#include "ui/chat/ChatList.h"
#include "ui/chat/ChatListObserver.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The "Chat" tab: the session's messages in a scrolling list above a one-line editor.
// The view follows new messages while the user is near the end of the list.
class ChatComponent : public juce::Component,
                      public juce::TextEditor::Listener,
                      public juce::Button::Listener,
                      public ChatListObserver,
                      public juce::Timer
{
public:
    ChatComponent();
    ~ChatComponent() override;

    void buildLayout();
    void addLocalMessage(const juce::String& text);
    void addMessage(const ChatMessage& message);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void textEditorTextChanged(juce::TextEditor&) override {}
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void buttonClicked(juce::Button*) override {}
    void chatListResized(int height) override;
    void timerCallback() override;

    ChatList* getList() const { return list; }

    ChatComponentObserver* observer = nullptr;
    juce::Viewport viewport;
    juce::TextEditor editor;

private:
    ChatList* list = nullptr; // owned by the viewport
    int followedHeight = 1;    // the list's height at the last follow check

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChatComponent)
};
