#pragma once

#include <cstdint>

// Audio counts as lost once no data datagram has arrived for longer than this.
constexpr int32_t audioTimeoutMs = 10000;

// True when more than audioTimeoutMs lie between the tick of the last data datagram and now.
// The difference is taken in 32 bits as a signed value, so that the tick counter's wrap changes
// nothing and a datagram stamped just after now was read counts as no silence at all.
constexpr bool audioTimedOutAt(uint32_t now, uint32_t lastDataTick)
{
    return static_cast<int32_t>(now - lastDataTick) > audioTimeoutMs;
}
