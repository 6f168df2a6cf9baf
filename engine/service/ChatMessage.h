#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One message of a session's chat as the service keeps it.
struct ChatMessage
{
    int32_t id = 0;
    std::string sender;
    std::string caption;
    std::string contentType;
    std::string content;
    std::string timestamp;
};

// The reply to a messages request: the session's messages after the one asked for.
struct MessageList
{
    std::string sessionId;
    std::vector<ChatMessage> messages;
    std::string timestamp;
};
