#pragma once
#include <cstdint>

// Where a buffer's data came from.
enum class StreamSource : int32_t
{
    Local = 0,  // made on this machine (inputs, mixes, local channels)
    Server = 5, // received from the session server and decrypted
    Lan = 6,    // received in the clear on the LAN socket from another instance
};
