#pragma once
#include "engine/net/DatagramHeader.h"

#include <cstdint>
#include <memory>

class PLBuffer;

// One received fragment waiting for the rest of its message: the decrypted 44 header
// bytes as they arrived (reserved bytes included) and the fragment's payload.
class Packet
{
public:
    Packet(const uint8_t* header, const uint8_t* payload, uint32_t length);
    virtual ~Packet();

    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;

    const uint8_t* getHeader() const { return header; }
    PLBuffer* getPayload() const { return payload.get(); }

private:
    uint8_t header[DatagramHeader::Size];
    std::unique_ptr<PLBuffer> payload;
};
