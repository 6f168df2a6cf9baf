#include "engine/session/Reassembler.h"

#include "engine/core/PLBuffer.h"

bool Reassembler::add(const DatagramHeader& header, const uint8_t* headerBytes, const uint8_t* payload,
                      uint32_t length, std::vector<uint8_t>& message)
{
    auto found = fragments.find(header.streamId);
    if (found == fragments.end())
    {
        if (fragments.size() >= MaxStreamsInProgress)
            return false;
        found = fragments.emplace(header.streamId, FragmentList()).first;
    }
    FragmentList& list = found->second;
    if (!list.discarding && list.bytes + length > MaxMessageBytes)
    {
        list.packets.clear();
        list.bytes = 0;
        list.discarding = true;
    }
    if (list.discarding)
    {
        if (header.moreFragments == 0)
            fragments.erase(found);
        return false;
    }
    list.packets.push_back(std::make_unique<Packet>(headerBytes, payload, length));
    list.bytes += length;
    if (header.moreFragments != 0)
        return false;

    message.clear();
    message.reserve(list.bytes);
    for (const auto& packet : list.packets)
    {
        const PLBuffer* part = packet->getPayload();
        message.insert(message.end(), part->data.get(), part->data.get() + part->length);
    }
    fragments.erase(found);
    return true;
}
