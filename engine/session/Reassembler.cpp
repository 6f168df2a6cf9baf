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

bool isVideo(uint8_t typeCode)
{
    return typeCode == uint8_t(DatagramType::VideoFrame);
}

uint64_t clockUs()
{
    return Platform::tickCountUs();
}

constexpr uint64_t Never = ~uint64_t(0);
}

void Reassembler::setAudioBlockUs(uint32_t blockUs)
{
    audioHoldUs = std::min(AudioHoldMs * 1000, blockUs / AudioHoldBlockDivisor);
}

Reassembler::~Reassembler()
{
    for (auto& [id, s] : streams)
        senders.release(s.log);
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
        {
            senders.release(stalest->second.log);
            streams.erase(stalest);
        }
    }
    Stream& s = streams[streamId];
    s.log = senders.open();
    return s;
}

void Reassembler::restart(Stream& s, uint32_t streamId)
{
    dropHeld(s, streamId);
    senders.renew(s.log);
    const SenderLog::Handle log = s.log;
    s = Stream();
    s.log = log;
}

bool Reassembler::filled(const Stream& s, uint32_t sequence) const
{
    return senders.arrivedFromSibling(s.log, sequence) || senders.continuesSibling(s.log, sequence);
}

Reassembler::Judgement Reassembler::judge(Stream& s, const Fragment* first, const Fragment* last, bool laterHeld,
                                          uint64_t nowUs)
{
    Judgement j;
    const bool video = isVideo(first->typeCode);
    j.waitFromUs = first->arrivedUs;
    for (const Fragment* f = first + 1; f <= last; ++f)
    {
        j.waitFromUs = std::max(j.waitFromUs, f->arrivedUs);
        // Fragments spread wider than the numbers remembered cannot be told to be one message.
        if (f->sequence - (f - 1)->sequence >= SenderLog::Span)
            return Judgement{Verdict::Drop};
    }
    // Video waits for what its decoder needs whole. Audio wants its block now and stops
    // waiting once a later datagram of its stream came: what it waits for is lost.
    j.holdUs = video ? VideoHoldMs * 1000 : audioHoldUs;
    const bool mayWait = nowUs - j.waitFromUs < j.holdUs && (video || !laterHeld);
    const auto wait = [&j](uint32_t number) {
        j.verdict = Verdict::Wait;
        j.awaited = number;
        return j;
    };

    // The numbers to account for: for video those since the last message decided, for audio
    // the one just before the message; then those between its fragments.
    if (!s.scanned || s.scanFirst != first->sequence)
    {
        s.scanned = true;
        s.scanFirst = first->sequence;
        s.scanLoss = video && s.lossPending;
        s.scanFrom = first->sequence + 1;
        if (!video)
            s.scanFrom = first->sequence - 1;
        else if (!s.known || first->sequence - s.decided >= SenderLog::Span)
            s.scanLoss = true;
        else
            s.scanFrom = s.decided + 1;
    }
    if (!video && s.scanFrom == first->sequence - 1)
    {
        const uint32_t before = s.scanFrom;
        // The stream's own datagram before it ended its previous message.
        if (!senders.used(s.log, before) && !filled(s, before))
        {
            if (mayWait)
                return wait(before);
            // Its head may be lost: whole as far as the numbers tell.
            s.scanLoss = true;
        }
        s.scanFrom = first->sequence + 1;
    }

    const Fragment* f = first;
    for (uint32_t n = s.scanFrom; int32_t(n - last->sequence) < 0; n = s.scanFrom)
    {
        while (f <= last && int32_t(f->sequence - n) < 0)
            ++f;
        if (f <= last && f->sequence == n)
        {
            ++f;
            s.scanFrom = n + 1;
            continue;
        }
        if (!filled(s, n))
        {
            const bool inside = int32_t(n - first->sequence) > 0;
            if (mayWait)
                return wait(n);
            if (inside)
                return Judgement{Verdict::Drop};
            // A gap before a video message that stays open: it may follow a lost one.
            s.scanLoss = true;
            s.scanFrom = first->sequence + 1;
            continue;
        }
        s.scanFrom = n + 1;
    }
    j.afterLoss = s.scanLoss;
    return j;
}

void Reassembler::setWaiting(Stream& s, uint32_t streamId, bool waiting, uint32_t awaited, uint64_t fromUs,
                             uint32_t holdUs)
{
    if (s.waiting)
    {
        auto range = waiters.equal_range(s.awaited);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == streamId)
            {
                waiters.erase(it);
                break;
            }
    }
    if (waiting && waiters.empty())
        audioDueUs = videoDueUs = firstVideoWaitUs = Never;
    const bool video = waiting && isVideo(s.held.front().typeCode);
    if (waiting && video)
    {
        videoDueUs = std::min(videoDueUs, fromUs + holdUs);
        firstVideoWaitUs = std::min(firstVideoWaitUs, fromUs);
    }
    else if (waiting)
    {
        audioDueUs = std::min(audioDueUs, fromUs + holdUs);
    }
    s.waiting = waiting;
    s.waitingVideo = video;
    s.awaited = awaited;
    s.waitFromUs = fromUs;
    s.holdUs = holdUs;
    if (waiting)
        waiters.emplace(awaited, streamId);
}

void Reassembler::eraseFront(Stream& s, uint32_t streamId, size_t count)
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
        setWaiting(s, streamId, false);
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

void Reassembler::settle(Stream& s, uint32_t streamId, uint64_t nowUs)
{
    while (!s.held.empty())
    {
        const Fragment& front = s.held[0];
        if (partGone(s, front, s.held.size() > 1 ? &s.held[1] : nullptr))
        {
            // A piece counts as one dropped message: at its end, or at a head whose rest went.
            if (!front.more)
                conclude(s, front.sequence, true);
            else if (!senders.usedWithMore(s.log, front.sequence - 1))
                dropped.fetch_add(1, std::memory_order_relaxed);
            eraseFront(s, streamId, 1);
            continue;
        }
        size_t last = 0;
        while (last < s.held.size() && s.held[last].more)
            ++last;
        if (last == s.held.size())
            break;
        const Judgement j = judge(s, &s.held[0], &s.held[last], last + 1 < s.held.size(), nowUs);
        if (j.verdict == Verdict::Wait)
        {
            setWaiting(s, streamId, true, j.awaited, j.waitFromUs, j.holdUs);
            return;
        }
        // Dropped: a fragment of it (or the whole rest of it) was lost, or this is the next
        // message after a lost last fragment; neither can be joined into a whole message.
        if (j.verdict == Verdict::HandOn)
            deliver(s, last + 1, j.afterLoss);
        conclude(s, s.held[last].sequence, j.verdict == Verdict::Drop);
        eraseFront(s, streamId, last + 1);
    }
    setWaiting(s, streamId, false);
}

bool Reassembler::partGone(const Stream& s, const Fragment& f, const Fragment* next) const
{
    // Video goes on in order, so what is older than the last message decided never stays held.
    if (isVideo(f.typeCode))
        return false;
    // The stream's own datagram just before said more followed, and is not held: the head
    // of this message went on, or was dropped, without it.
    if (senders.usedWithMore(s.log, f.sequence - 1))
        return true;
    // The stream used the number after a head and no longer holds it: the rest went without it.
    return f.more && senders.used(s.log, f.sequence + 1) && !(next != nullptr && next->sequence == f.sequence + 1);
}

void Reassembler::conclude(Stream& s, uint32_t lastSequence, bool droppedIt)
{
    // A late audio message leaves the latest decided as it was.
    if (!s.known || numberedBefore(s.decided, lastSequence))
        s.decided = lastSequence;
    s.known = true;
    s.lossPending = droppedIt;
    s.scanned = false;
    if (droppedIt)
        dropped.fetch_add(1, std::memory_order_relaxed);
}

void Reassembler::dropHeld(Stream& s, uint32_t streamId)
{
    if (s.held.empty())
        return;
    conclude(s, s.held.back().sequence, true);
    eraseFront(s, streamId, s.held.size());
}

void Reassembler::refuse(Stream& s, uint32_t streamId, const DatagramHeader& header)
{
    if (!s.held.empty())
        eraseFront(s, streamId, s.held.size());
    conclude(s, header.sequence, true);
    s.discarding = header.moreFragments != 0;
}

void Reassembler::makeRoom(size_t cost, uint32_t now, uint32_t keepStream)
{
    for (auto& [id, s] : streams)
        if (id != keepStream && !s.held.empty() && now - s.lastTick >= MessageLifetimeMs)
            dropHeld(s, id);
    auto keep = streams.find(keepStream);
    const bool keptHolds = keep != streams.end() && !keep->second.held.empty();
    while (holding + (keptHolds ? 0 : 1) > MaxMessagesInProgress || bytesHeld + cost > MaxBytesInProgress)
    {
        Streams::iterator stalest = streams.end();
        for (auto it = streams.begin(); it != streams.end(); ++it)
            if (it->first != keepStream && !it->second.held.empty()
                && (stalest == streams.end() || now - it->second.lastTick > now - stalest->second.lastTick))
                stalest = it;
        if (stalest == streams.end())
            return;
        dropHeld(stalest->second, stalest->first);
    }
}

void Reassembler::add(const DatagramHeader& header, const uint8_t* headerBytes, const uint8_t* payload,
                      uint32_t length, const std::string& address, int port)
{
    const uint32_t now = Platform::tickCount();
    const uint32_t streamId = header.streamId;
    Stream& s = streamOf(streamId, now);
    // A stream silent this long may come back counting afresh (a member who rejoins keeps
    // the stream id of its channel).
    const bool live = senders.started(s.log);
    if (live && now - s.lastTick >= MessageLifetimeMs)
        restart(s, streamId);
    else if (live)
    {
        // Far from the stream's numbers while it is live: not its sender's. Such a datagram
        // moves nothing, so the stream goes on as if it never came.
        const int32_t step = int32_t(header.sequence - senders.latest(s.log));
        if (step > int32_t(MaxStepAhead) || step <= -int32_t(SenderLog::Span))
        {
            ++ignored;
            return;
        }
    }
    if (senders.record(s.log, header.sequence, header.moreFragments != 0) != SenderLog::Recorded::New)
    {
        ++ignored;
        return;
    }
    s.lastTick = now;
    const uint64_t nowUs = clockUs();
    take(s, streamId, header, headerBytes, payload, length, address, port, now, nowUs);
    // The number may be one that other streams' held messages wait for.
    wake(header.sequence, nowUs);
}

void Reassembler::numberArrived(uint32_t sequence)
{
    if (!waiters.empty())
        wake(sequence, clockUs());
}

void Reassembler::wake(uint32_t sequence, uint64_t nowUs)
{
    auto range = waiters.equal_range(sequence);
    if (range.first == range.second)
        return;
    std::vector<uint32_t> woken;
    for (auto it = range.first; it != range.second; ++it)
        woken.push_back(it->second);
    for (uint32_t id : woken)
    {
        auto found = streams.find(id);
        if (found != streams.end() && found->second.waiting && found->second.awaited == sequence)
            settle(found->second, id, nowUs);
    }
}

void Reassembler::take(Stream& s, uint32_t streamId, const DatagramHeader& header, const uint8_t* headerBytes,
                       const uint8_t* payload, uint32_t length, const std::string& address, int port, uint32_t now,
                       uint64_t nowUs)
{
    const bool more = header.moreFragments != 0;
    // Video older than the last message decided comes too late for its decoder.
    if (isVideo(header.typeCode) && s.known
        && !numberedBefore(s.decided, header.sequence))
    {
        ++ignored;
        return;
    }
    if (s.discarding)
    {
        if (!more)
        {
            s.discarding = false;
            if (numberedBefore(s.decided, header.sequence))
                s.decided = header.sequence;
        }
        return;
    }

    Fragment fragment;
    fragment.sequence = header.sequence;
    fragment.more = more;
    fragment.typeCode = header.typeCode;
    fragment.arrivedUs = nowUs;
    if (s.held.empty() && !more)
    {
        if (partGone(s, fragment, nullptr))
        {
            conclude(s, header.sequence, true);
            return;
        }
        // A message in one datagram needs no table unless it has to wait.
        const Judgement j = judge(s, &fragment, &fragment, false, nowUs);
        if (j.verdict == Verdict::HandOn)
        {
            ReassembledMessage m;
            m.header = header;
            m.data.assign(payload, payload + length);
            m.afterLoss = j.afterLoss;
            m.address = address;
            m.port = port;
            ready.push_back(std::move(m));
        }
        if (j.verdict != Verdict::Wait)
        {
            conclude(s, header.sequence, j.verdict == Verdict::Drop);
            return;
        }
    }

    const size_t cost = length + FragmentOverheadBytes;
    if (s.bytes + cost > MaxMessageBytes)
    {
        refuse(s, streamId, header);
        return;
    }
    // A stream that starts holding needs a place in the table too.
    const bool starts = s.held.empty();
    if (starts || bytesHeld + cost > MaxBytesInProgress)
    {
        makeRoom(cost, now, streamId);
        if (bytesHeld + cost > MaxBytesInProgress || (starts && holding >= MaxMessagesInProgress))
        {
            refuse(s, streamId, header);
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
    settle(s, streamId, nowUs);
}

void Reassembler::releaseDue(uint32_t minWaitMs)
{
    if (waiters.empty())
        return;
    const uint64_t now = clockUs();
    const uint64_t minWaitUs = uint64_t(minWaitMs) * 1000;
    // The network thread asks on every pass: most passes find nothing due.
    const bool audioDue = now >= audioDueUs;
    const bool videoDue = now >= videoDueUs && now - firstVideoWaitUs >= minWaitUs;
    if (!audioDue && !videoDue)
        return;
    std::vector<uint32_t> due;
    for (const auto& [sequence, id] : waiters)
    {
        const Stream& s = streams.at(id);
        if (now - s.waitFromUs >= (s.waitingVideo ? std::max<uint64_t>(s.holdUs, minWaitUs) : s.holdUs))
            due.push_back(id);
    }
    for (uint32_t id : due)
    {
        auto found = streams.find(id);
        if (found != streams.end() && found->second.waiting)
            settle(found->second, id, now);
    }
    audioDueUs = videoDueUs = firstVideoWaitUs = Never;
    for (const auto& [sequence, id] : waiters)
    {
        const Stream& s = streams.at(id);
        if (s.waitingVideo)
        {
            videoDueUs = std::min(videoDueUs, s.waitFromUs + s.holdUs);
            firstVideoWaitUs = std::min(firstVideoWaitUs, s.waitFromUs);
        }
        else
        {
            audioDueUs = std::min(audioDueUs, s.waitFromUs + s.holdUs);
        }
    }
}

int64_t Reassembler::usUntilDue() const
{
    if (waiters.empty())
        return -1;
    const uint64_t due = std::min(audioDueUs, videoDueUs);
    const uint64_t now = clockUs();
    return due > now ? int64_t(due - now) : 0;
}

bool Reassembler::takeMessage(ReassembledMessage& message)
{
    if (ready.empty())
        return false;
    message = std::move(ready.front());
    ready.pop_front();
    return true;
}
