#include "engine/session/Reassembler.h"

#include <algorithm>

#include "platform/Platform.h"

void Reassembler::drop(Table::iterator it)
{
    const bool counted = it->second.discarding;
    bytesHeld -= it->second.bytes;
    markLoss(it->first);
    messages.erase(it);
    if (!counted)
        dropped.fetch_add(1, std::memory_order_relaxed);
}

void Reassembler::markLoss(uint32_t streamId)
{
    auto track = tracks.find(streamId);
    if (track != tracks.end())
        track->second.lossPending = true;
}

Reassembler::Track& Reassembler::trackOf(uint32_t streamId, uint32_t now, bool& isNew)
{
    auto found = tracks.find(streamId);
    isNew = found == tracks.end();
    if (!isNew)
        return found->second;
    if (tracks.size() >= MaxTrackedStreams)
    {
        auto stalest = tracks.begin();
        for (auto it = tracks.begin(); it != tracks.end(); ++it)
            if (now - it->second.lastTick > now - stalest->second.lastTick)
                stalest = it;
        tracks.erase(stalest);
    }
    return tracks[streamId];
}

void Reassembler::makeRoom(size_t cost, uint32_t now, uint32_t keepStream)
{
    for (auto it = messages.begin(); it != messages.end();)
    {
        auto next = std::next(it);
        if (it->first != keepStream && now - it->second.lastTick >= MessageLifetimeMs)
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
                && (oldest == messages.end() || now - it->second.lastTick > now - oldest->second.lastTick))
                oldest = it;
        if (oldest == messages.end())
            return;
        drop(oldest);
    }
}

void Reassembler::startDiscarding(Message& m, Track& track)
{
    bytesHeld -= m.bytes;
    m.packets.clear();
    m.packets.shrink_to_fit();
    m.bytes = 0;
    m.discarding = true;
    track.lossPending = true;
    dropped.fetch_add(1, std::memory_order_relaxed);
}

void Reassembler::endDiscarding(Table::iterator it, const DatagramHeader& header)
{
    if (header.moreFragments == 0)
        messages.erase(it);
}

bool Reassembler::add(const DatagramHeader& header, const uint8_t* headerBytes, const uint8_t* payload,
                      uint32_t length, std::vector<uint8_t>& message)
{
    const uint32_t now = Platform::tickCount();
    sequences.record(header.sequence);
    bool isNew = false;
    Track& track = trackOf(header.streamId, now, isNew);
    // Nothing of the stream went missing between its previous fragment and this one.
    const bool continuous = !isNew && sequences.followsWithoutLoss(track.lastSequence, header.sequence);
    track.lastSequence = header.sequence;
    track.lastTick = now;

    auto found = messages.find(header.streamId);
    if (found != messages.end() && now - found->second.lastTick >= MessageLifetimeMs)
    {
        // Its last fragment was lost: this one starts the stream's next message.
        drop(found);
        found = messages.end();
    }

    if (found == messages.end())
    {
        const bool afterLoss = !continuous || track.lossPending;
        // A message in one datagram needs no table.
        if (header.moreFragments == 0)
        {
            message.assign(payload, payload + length);
            track.lossPending = false;
            lastAfterLoss = afterLoss;
            return true;
        }
        const size_t cost = length + FragmentOverheadBytes;
        makeRoom(cost, now, header.streamId);
        if (bytesHeld + cost > MaxBytesInProgress || messages.size() >= MaxMessagesInProgress)
        {
            track.lossPending = true;
            dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        found = messages.emplace(header.streamId, Message()).first;
        found->second.lastTick = now;
        found->second.afterLoss = afterLoss;
    }
    else if (!found->second.discarding && !continuous)
    {
        // A fragment of the message (or the whole rest of it) was lost, or this is the next
        // message after a lost last fragment: neither can be joined into a whole message.
        startDiscarding(found->second, track);
    }

    Message& m = found->second;
    m.lastTick = now;
    if (m.discarding)
    {
        endDiscarding(found, header);
        return false;
    }
    const size_t cost = length + FragmentOverheadBytes;
    if (m.bytes + cost > MaxMessageBytes)
    {
        startDiscarding(m, track);
        endDiscarding(found, header);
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
    lastAfterLoss = m.afterLoss;
    track.lossPending = false;
    bytesHeld -= m.bytes;
    messages.erase(found);
    return true;
}
