#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/net/DatagramHeader.h"
#include "engine/net/Packet.h"

// Collects the fragments of each stream's message in progress, in arrival order, until
// the last one arrives. Used by the network thread only.
class Reassembler
{
public:
    // A message being reassembled is dropped when it grows past this.
    static constexpr size_t MaxMessageBytes = 1024 * 1024;
    // Streams with a message in progress at once; fragments of further streams are dropped.
    static constexpr size_t MaxStreamsInProgress = 64;

    // Takes one fragment; true when it completed a message, which is then in message.
    bool add(const DatagramHeader& header, const uint8_t* headerBytes, const uint8_t* payload, uint32_t length,
             std::vector<uint8_t>& message);

private:
    struct FragmentList
    {
        std::vector<std::unique_ptr<Packet>> packets;
        size_t bytes = 0;
        // Set when the message outgrew its limit: the rest of it is dropped.
        bool discarding = false;
    };

    std::map<uint32_t, FragmentList> fragments;
};
