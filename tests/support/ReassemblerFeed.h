#pragma once
#include <cstdint>
#include <string>

#include "engine/net/DatagramHeader.h"
#include "engine/session/Reassembler.h"

// Hands the reassembly table one fragment, as the network thread does with a received datagram.
inline void feedFragment(Reassembler& table, uint32_t stream, uint32_t sequence, bool more, uint8_t type,
                         int32_t elapsedMs, const std::string& payload)
{
    DatagramHeader header;
    header.streamId = stream;
    header.sequence = sequence;
    header.moreFragments = more ? 1 : 0;
    header.typeCode = type;
    header.elapsedMs = elapsedMs;
    uint8_t bytes[DatagramHeader::Size];
    header.write(bytes);
    table.add(header, bytes, reinterpret_cast<const uint8_t*>(payload.data()), uint32_t(payload.size()));
}
