#pragma once
#include <cstdint>
#include <string>

#include "engine/core/StreamSource.h"
#include "engine/net/DatagramType.h"

// Receives every complete message of a remote stream, on the network thread.
class StreamObserver
{
public:
    // The descriptive fields of the message's last datagram and its payload; data is
    // valid only during the call.
    virtual void packetReceived(uint32_t sequence, uint32_t streamId, const std::string& name, DatagramType typeCode,
                                uint8_t flagByte, uint16_t flagWord, const uint8_t* data, uint32_t length,
                                StreamSource sourceType) = 0;

protected:
    ~StreamObserver() = default;
};
