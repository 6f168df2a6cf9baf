#include "engine/session/Reassembler.h"

#include <algorithm>

#include "engine/net/DatagramType.h"
#include "platform/Platform.h"

namespace
{
// Numbers in the order a sender gives them, across the wrap of the 32-bit counter.
bool numberedBefore(uint32_t a, uint32_t b)
{
    return int32_t(a - b) < 0;
}
}

Reassembler::Stream& Reassembler::streamOf(uint32_t streamId, uint32_t now)
{
    auto found = streams.find(streamId);
    if (found != streams.end())
        return found->second;
    if (streams.size() >= MaxTrackedStreams)
    {
        auto stalest = streams.end();
        for (auto it = streams.begin(); it != streams.end(); ++it)
            if (it->second.held.empty()
                && (stalest == streams.end() || now - it->second.lastTick > now - stalest->second.lastTick))
                stalest = it;
        if (stalest != streams.end())
            streams.erase(stalest);
    }
    return streams[streamId];
}

bool Reassembler::accounted(uint32_t previous, uint32_t next) const
{
    return sequences.followsWithoutLoss(previous, next, alsoArrived);
}

Reassembler::Verdict Reassembler::judge(const Stream& s, const Fragment* first, const Fragment* last,
                                        uint8_t typeCode, uint32_t now, bool& afterLoss) const
{
    // Only video waits for a gap to close: its decoder builds on the pictures before, while
    // audio wants its block now and decodes each afresh.
    const bool mayWait = typeCode == uint8_t(DatagramType::VideoFrame) && now - last->tick < VideoHoldMs;
    bool open = false;
    for (const Fragment* f = first + 1; f <= last; ++f)
    {
        const uint32_t step = f->sequence - (f - 1)->sequence;
        if (step <= 1)
            continue;
        if (step >= SequenceLog::Span)
            return Verdict::Drop;
        open = open || !accounted((f - 1)->sequence, f->sequence);
    }
    if (open)
        return mayWait ? Verdict::Wait : Verdict::Drop;

    if (!s.known)
    {
        afterLoss = true;
        return Verdict::HandOn;
    }
    const uint32_t step = first->sequence - s.decided;
    const bool gap = step > 1 && (step >= SequenceLog::Span || !accounted(s.decided, first->sequence));
    if (gap && mayWait && step < SequenceLog::Span)
        return Verdict::Wait;
    afterLoss = gap || s.lossPending;
    return Verdict::HandOn;
}

void Reassembler::setWaiting(Stream& s, bool waiting, uint32_t from)
{
    if (waiting != s.waiting)
    {
        s.waiting = waiting;
        waiting ? ++waitingStreams : --waitingStreams;
    }
    s.waitFrom = from;
}

void Reassembler::eraseFront(Stream& s, size_t count)
{
    size_t bytes = 0;
    for (size_t i = 0; i < count; ++i)
        bytes += s.held[i].packet->getPayload()->length + FragmentOverheadBytes;
    s.held.erase(s.held.begin(), s.held.begin() + long(count));
    s.bytes -= bytes;
    bytesHeld -= bytes;
    if (s.held.empty())
    {
        --holding;
        setWaiting(s, false, 0);
    }
}

void Reassembler::deliver(Stream& s, size_t count, bool afterLoss)
{
    ReassembledMessage m;
    const Fragment& last = s.held[count - 1];
    m.header = DatagramHeader::read(last.packet->getHeader());
    size_t total = 0;
    for (size_t i = 0; i < count; ++i)
        total += s.held[i].packet->getPayload()->length;
    m.data.reserve(total);
    for (size_t i = 0; i < count; ++i)
    {
        const PLBuffer* part = s.held[i].packet->getPayload();
        m.data.insert(m.data.end(), part->data.get(), part->data.get() + part->length);
    }
    m.afterLoss = afterLoss;
    m.address = last.address;
    m.port = last.port;
    ready.push_back(std::move(m));
}

void Reassembler::settle(Stream& s, uint32_t now)
{
    while (!s.held.empty())
    {
        size_t last = 0;
        while (last < s.held.size() && s.held[last].more)
            ++last;
        if (last == s.held.size())
            return;
        bool afterLoss = false;
        const Verdict verdict = judge(s, &s.held[0], &s.held[last], s.held[0].typeCode, now, afterLoss);
        if (verdict == Verdict::Wait)
        {
            setWaiting(s, true, s.held[last].tick);
            return;
        }
        // Dropped: a fragment of it (or the whole rest of it) was lost, or this is the next
        // message after a lost last fragment; neither can be joined into a whole message.
        if (verdict == Verdict::HandOn)
            deliver(s, last + 1, afterLoss);
        conclude(s, s.held[last].sequence, verdict == Verdict::Drop);
        setWaiting(s, false, 0);
        eraseFront(s, last + 1);
    }
}

void Reassembler::conclude(Stream& s, uint32_t lastSequence, bool droppedIt)
{
    s.known = true;
    s.decided = lastSequence;
    s.lossPending = droppedIt;
    if (droppedIt)
        dropped.fetch_add(1, std::memory_order_relaxed);
}

void Reassembler::dropHeld(Stream& s)
{
    if (s.held.empty())
        return;
    conclude(s, s.held.back().sequence, true);
    eraseFront(s, s.held.size());
}

void Reassembler::refuse(Stream& s, const DatagramHeader& header)
{
    if (!s.held.empty())
        eraseFront(s, s.held.size());
    conclude(s, header.sequence, true);
    s.discarding = header.moreFragments != 0;
}

void Reassembler::makeRoom(size_t cost, uint32_t now, uint32_t keepStream)
{
    for (auto& [id, s] : streams)
        if (id != keepStream && !s.held.empty() && now - s.lastTick >= MessageLifetimeMs)
            dropHeld(s);
    auto keep = streams.find(keepStream);
    const bool keptHolds = keep != streams.end() && !keep->second.held.empty();
    while (holding + (keptHolds ? 0 : 1) > MaxMessagesInProgress || bytesHeld + cost > MaxBytesInProgress)
    {
        Stream* stalest = nullptr;
        for (auto& [id, s] : streams)
            if (id != keepStream && !s.held.empty() && (stalest == nullptr || now - s.lastTick > now - stalest->lastTick))
                stalest = &s;
        if (stalest == nullptr)
            return;
        dropHeld(*stalest);
    }
}

void Reassembler::add(const DatagramHeader& header, const uint8_t* headerBytes, const uint8_t* payload,
                      uint32_t length, const std::string& address, int port)
{
    const uint32_t now = Platform::tickCount();
    sequences.record(header.sequence);
    take(header, headerBytes, payload, length, address, port, now);
    // The number may be one that a held message waits for.
    if (waitingStreams > 0)
        for (auto& [id, s] : streams)
            if (s.waiting)
                settle(s, now);
}

void Reassembler::take(const DatagramHeader& header, const uint8_t* headerBytes, const uint8_t* payload,
                       uint32_t length, const std::string& address, int port, uint32_t now)
{
    Stream& s = streamOf(header.streamId, now);
    const bool quiet = now - s.lastTick >= MessageLifetimeMs;
    // What it holds got no fragment for too long: its last fragment was lost.
    if (!s.held.empty() && quiet)
        dropHeld(s);
    s.lastTick = now;
    if (s.known && numberedBefore(header.sequence, s.decided))
    {
        // Late or repeated, unless the sender counts afresh (a new client sending under the
        // same stream id): after a pause, or from far behind. Then what was known says nothing.
        if (!quiet && s.decided - header.sequence < SequenceLog::Span)
            return;
        if (!s.held.empty())
            dropHeld(s);
        s = Stream();
        s.lastTick = now;
    }
    const bool more = header.moreFragments != 0;
    if (s.discarding)
    {
        if (!more)
        {
            s.discarding = false;
            s.decided = header.sequence;
        }
        return;
    }

    Fragment fragment;
    fragment.sequence = header.sequence;
    fragment.more = more;
    fragment.typeCode = header.typeCode;
    fragment.tick = now;
    if (s.held.empty() && !more)
    {
        // A message in one datagram needs no table unless it has to wait.
        bool afterLoss = false;
        if (judge(s, &fragment, &fragment, header.typeCode, now, afterLoss) == Verdict::HandOn)
        {
            ReassembledMessage m;
            m.header = header;
            m.data.assign(payload, payload + length);
            m.afterLoss = afterLoss;
            m.address = address;
            m.port = port;
            ready.push_back(std::move(m));
            conclude(s, header.sequence, false);
            return;
        }
    }

    const size_t cost = length + FragmentOverheadBytes;
    if (s.bytes + cost > MaxMessageBytes)
    {
        refuse(s, header);
        return;
    }
    // A stream that starts holding needs a place in the table too.
    const bool starts = s.held.empty();
    if (starts || bytesHeld + cost > MaxBytesInProgress)
    {
        makeRoom(cost, now, header.streamId);
        if (bytesHeld + cost > MaxBytesInProgress || (starts && holding >= MaxMessagesInProgress))
        {
            refuse(s, header);
            return;
        }
    }

    fragment.packet = std::make_unique<Packet>(headerBytes, payload, length);
    fragment.address = address;
    fragment.port = port;
    const auto at = std::upper_bound(s.held.begin(), s.held.end(), fragment.sequence,
                                     [](uint32_t sequence, const Fragment& f) { return numberedBefore(sequence, f.sequence); });
    if (s.held.empty())
        ++holding;
    s.held.insert(at, std::move(fragment));
    s.bytes += cost;
    bytesHeld += cost;
    settle(s, now);
}

void Reassembler::releaseDue(uint32_t olderThanMs)
{
    if (waitingStreams == 0)
        return;
    const uint32_t now = Platform::tickCount();
    for (auto& [id, s] : streams)
        if (s.waiting && now - s.waitFrom >= olderThanMs)
            settle(s, now);
}

int32_t Reassembler::msUntilDue() const
{
    if (waitingStreams == 0)
        return -1;
    const uint32_t now = Platform::tickCount();
    uint32_t soonest = VideoHoldMs;
    for (const auto& [id, s] : streams)
        if (s.waiting)
            soonest = std::min(soonest, VideoHoldMs - std::min(VideoHoldMs, now - s.waitFrom));
    return int32_t(soonest);
}

bool Reassembler::takeMessage(ReassembledMessage& message)
{
    if (ready.empty())
        return false;
    message = std::move(ready.front());
    ready.pop_front();
    return true;
}
