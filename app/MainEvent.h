#pragma once

#include <cstdint>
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

// One engine report waiting for the message thread.
struct MainEvent
{
    int32_t type = 0;
    std::vector<int64_t> values;
};
