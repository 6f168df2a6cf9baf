#include "ui/chat/ChatComponent.h"

namespace
{
constexpr int repaintDelayMs = 75;
// The view follows new messages while it is at most this far from the end.
constexpr int followDistance = 40;
} // namespace

ChatComponent::ChatComponent() = default;

ChatComponent::~ChatComponent()
{
    stopTimer();
}

void ChatComponent::buildLayout()
{
    viewport.setSize(400, 218);
    viewport.setScrollBarsShown(true, false, false, false);

    auto chatList = std::make_unique<ChatList>(this, viewport.getScrollBarThickness());
    chatList->setSize(400, 218);
    list = chatList.get();
    viewport.setViewedComponent(chatList.release(), true);

    editor.addListener(this);
    addAndMakeVisible(viewport);
    addAndMakeVisible(editor);
}

void ChatComponent::addLocalMessage(const juce::String& text)
{
    ChatMessage message;
    message.id = -1;
    message.contentType = "DUMMY_MSG";
    message.content = text.toStdString();
    addMessage(message);
}

void ChatComponent::addMessage(const ChatMessage& message)
{
    if (list == nullptr)
        return;
    list->addMessage(message);
    startTimer(repaintDelayMs);
}

void ChatComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff263238));
}

void ChatComponent::resized()
{
    viewport.setBounds(0, 0, 400, 218);
    editor.setBounds(0, 210, 400, 30);
}

void ChatComponent::textEditorReturnKeyPressed(juce::TextEditor& source)
{
    if (&source != &editor)
        return;
    if (observer != nullptr)
        observer->sendChatMessage(editor.getText());
    editor.setText("", true);
}

void ChatComponent::chatListResized(int)
{
    startTimer(repaintDelayMs);
}

void ChatComponent::timerCallback()
{
    stopTimer();
    if (list == nullptr)
        return;

    // Near the end is judged against the height the view last followed: measured against
    // the grown list, a message taller than the follow distance (or a batch of them) would
    // leave a reader who was at the end behind.
    const int listHeight = list->getHeight();
    const int viewHeight = viewport.getHeight();
    if (viewport.getViewPositionY() >= followedHeight - viewHeight - followDistance)
        viewport.setViewPosition(0, juce::jmax(0, listHeight - viewHeight));
    followedHeight = listHeight;
    list->repaint();
}
