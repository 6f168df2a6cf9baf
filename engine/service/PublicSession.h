#pragma once

#include <string>
#include <vector>

// One session its creator made public.
struct PublicSession
{
    std::string sessionId;
    std::string sessionOwner;
    std::string createdAt;
    std::string description;
};

struct PublicSessionList
{
    std::vector<PublicSession> sessions;
    std::string timestamp;
};
