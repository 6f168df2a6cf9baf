#pragma once

#include <juce_core/juce_core.h>

// How the chat panel reports to its owner.
class ChatComponentObserver
{
public:
    // The user entered a line (possibly empty).
    virtual void sendChatMessage(const juce::String& text) = 0;
    virtual void querySessionId() = 0;

protected:
    ~ChatComponentObserver() = default;
};
