#pragma once

#include "engine/service/SessionSettings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What an engine report asks the message thread to do.
enum class MainEventType : int32_t
{
    Error = 0,
    SessionStarted = 1,
    ChannelAdded = 2,
    ChannelRemoved = 3,
    ChannelRenamed = 4,
    SessionReset = 5,
    AudioTimeout = 6,
    PingUpdated = 7,
};

// One engine report waiting for the message thread. It owns everything it carries, so that
// it never points into a client or mixer that may be gone by the time it is carried out.
struct MainEvent
{
    int32_t type = 0;
    std::vector<int64_t> values;
    // SessionStarted: a copy of the session as the service described it.
    std::unique_ptr<SessionSettings> settings;
    // ChannelAdded, ChannelRenamed: the channel's name.
    std::string text;
    // The session the report belongs to; an event of a session that has ended is dropped.
    uint64_t session = 0;
};
