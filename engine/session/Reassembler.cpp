#include "engine/session/Reassembler.h"

#include <algorithm>

#include "platform/Platform.h"

void Reassembler::drop(Table::iterator it)
{
    bytesHeld -= it->second.bytes;
    messages.erase(it);
    dropped.fetch_add(1, std::memory_order_relaxed);
}

void Reassembler::makeRoom(size_t cost, uint32_t now, uint32_t keepStream)
{
    for (auto it = messages.begin(); it != messages.end();)
    {
        auto next = std::next(it);
        if (it->first != keepStream && now - it->second.startTick >= MessageLifetimeMs)
            drop(it);
        it = next;
    }
    const auto full = [&] {
        const size_t entries = messages.size() + (messages.count(keepStream) != 0 ? 0 : 1);
        return entries > MaxMessagesInProgress || bytesHeld + cost > MaxBytesInProgress;
    };
    while (full())
    {
        auto oldest = messages.end();
        for (auto it = messages.begin(); it != messages.end(); ++it)
            if (it->first != keepStream
                && (oldest == messages.end() || now - it->second.startTick > now - oldest->second.startTick))
                oldest = it;
        if (oldest == messages.end())
            return;
        drop(oldest);
    }
}

bool Reassembler::add(const DatagramHeader& header, const uint8_t* headerBytes, const uint8_t* payload,
                      uint32_t length, std::vector<uint8_t>& message)
{
    const uint32_t now = Platform::tickCount();
    auto found = messages.find(header.streamId);
    if (found != messages.end() && now - found->second.startTick >= MessageLifetimeMs)
    {
        // Its last fragment was lost: this one starts the stream's next message.
        drop(found);
        found = messages.end();
    }

    if (found == messages.end())
    {
        // A message in one datagram needs no table.
        if (header.moreFragments == 0)
        {
            message.assign(payload, payload + length);
            return true;
        }
        const size_t cost = length + FragmentOverheadBytes;
        makeRoom(cost, now, header.streamId);
        if (bytesHeld + cost > MaxBytesInProgress || messages.size() >= MaxMessagesInProgress)
        {
            dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        found = messages.emplace(header.streamId, Message()).first;
        found->second.startTick = now;
    }

    Message& m = found->second;
    if (m.discarding)
    {
        if (header.moreFragments == 0)
            messages.erase(found);
        return false;
    }
    const size_t cost = length + FragmentOverheadBytes;
    if (m.bytes + cost > MaxMessageBytes)
    {
        bytesHeld -= m.bytes;
        m.packets.clear();
        m.packets.shrink_to_fit();
        m.bytes = 0;
        m.discarding = true;
        dropped.fetch_add(1, std::memory_order_relaxed);
        if (header.moreFragments == 0)
            messages.erase(found);
        return false;
    }
    if (bytesHeld + cost > MaxBytesInProgress)
    {
        makeRoom(cost, now, header.streamId);
        if (bytesHeld + cost > MaxBytesInProgress)
        {
            drop(found);
            return false;
        }
    }
    m.packets.push_back(std::make_unique<Packet>(headerBytes, payload, length));
    m.bytes += cost;
    bytesHeld += cost;
    if (header.moreFragments != 0)
        return false;

    message.clear();
    message.reserve(m.bytes);
    for (const auto& packet : m.packets)
    {
        const PLBuffer* part = packet->getPayload();
        message.insert(message.end(), part->data.get(), part->data.get() + part->length);
    }
    bytesHeld -= m.bytes;
    messages.erase(found);
    return true;
}
