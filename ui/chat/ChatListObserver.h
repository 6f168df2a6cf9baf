#pragma once

// Told by the chat list each time it has painted itself and set its height.
class ChatListObserver
{
public:
    virtual void chatListResized(int height) = 0;

protected:
    ~ChatListObserver() = default;
};
