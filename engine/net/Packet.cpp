/*
 * Copies the header bytes and makes the payload's buffer; the destructor stands here because
 * deleting the payload needs the complete PLBuffer.
 */
#include "engine/net/Packet.h"

#include "engine/core/PLBuffer.h"

#include <cstring>

Packet::Packet(const uint8_t* headerBytes, const uint8_t* payloadBytes, uint32_t length)
    : payload(std::make_unique<PLBuffer>(payloadBytes, length))
{
    std::memcpy(header, headerBytes, sizeof(header));
}

Packet::~Packet() = default;
