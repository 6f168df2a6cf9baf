#include "engine/session/SenderLog.h"

#include <algorithm>

namespace
{
bool testBit(const std::array<uint64_t, SenderLog::Span / 64>& bits, uint32_t sequence)
{
    const uint32_t at = sequence % SenderLog::Span;
    return (bits[at / 64] >> (at % 64)) & 1u;
}

void setBit(std::array<uint64_t, SenderLog::Span / 64>& bits, uint32_t sequence, bool on)
{
    const uint32_t at = sequence % SenderLog::Span;
    const uint64_t mask = uint64_t(1) << (at % 64);
    bits[at / 64] = on ? bits[at / 64] | mask : bits[at / 64] & ~mask;
}

// Clears the bits of the numbers after from up to and including to.
void clearAfter(std::array<uint64_t, SenderLog::Span / 64>& bits, uint32_t from, uint32_t to)
{
    if (to - from >= SenderLog::Span)
    {
        bits.fill(0);
        return;
    }
    for (uint32_t s = from + 1; s != to + 1;)
    {
        const uint32_t at = s % SenderLog::Span;
        if (at % 64 == 0 && to - s >= 63)
        {
            bits[at / 64] = 0;
            s += 64;
        }
        else
        {
            setBit(bits, s, false);
            ++s;
        }
    }
}
}

SenderLog::SenderLog() : logs(MaxStreams), slots(Span)
{
    freeLogs.reserve(MaxStreams);
    for (size_t i = MaxStreams; i > 0; --i)
        freeLogs.push_back(uint16_t(i - 1));
}

SenderLog::Handle SenderLog::open()
{
    Handle h;
    if (freeLogs.empty())
        return h;
    h.index = freeLogs.back();
    freeLogs.pop_back();
    Log& log = logs[h.index];
    log.open = true;
    h.generation = log.generation;
    h.valid = true;
    return h;
}

void SenderLog::release(Handle& handle)
{
    if (Log* log = find(handle))
    {
        renew(handle);
        log->open = false;
        freeLogs.push_back(handle.index);
    }
    handle = Handle();
}

void SenderLog::renew(Handle& handle)
{
    Log* log = find(handle);
    if (log == nullptr)
        return;
    // A new generation: what other logs and the slots say of the old one no longer matches.
    ++log->generation;
    log->started = false;
    log->used.fill(0);
    log->withMore.fill(0);
    log->rivals.clear();
    handle.generation = log->generation;
}

const SenderLog::Log* SenderLog::find(const Handle& h) const
{
    if (!h.valid || h.index >= logs.size())
        return nullptr;
    const Log& log = logs[h.index];
    return log.open && log.generation == h.generation ? &log : nullptr;
}

SenderLog::Log* SenderLog::find(const Handle& h)
{
    return const_cast<Log*>(static_cast<const SenderLog*>(this)->find(h));
}

bool SenderLog::current(const Entry& e) const
{
    return e.valid && logs[e.index].open && logs[e.index].generation == e.generation;
}

bool SenderLog::within(const Log& log, uint32_t sequence) const
{
    return log.started && log.latest - sequence < Span;
}

bool SenderLog::started(const Handle& stream) const
{
    const Log* log = find(stream);
    return log != nullptr && log->started;
}

uint32_t SenderLog::latest(const Handle& stream) const
{
    const Log* log = find(stream);
    return log != nullptr ? log->latest : 0;
}

bool SenderLog::used(const Handle& stream, uint32_t sequence) const
{
    const Log* log = find(stream);
    return log != nullptr && within(*log, sequence) && testBit(log->used, sequence);
}

bool SenderLog::usedWithMore(const Handle& stream, uint32_t sequence) const
{
    const Log* log = find(stream);
    return log != nullptr && within(*log, sequence) && testBit(log->used, sequence)
           && testBit(log->withMore, sequence);
}

SenderLog::Recorded SenderLog::record(const Handle& stream, uint32_t sequence, bool moreFragments)
{
    Log* log = find(stream);
    if (log == nullptr)
        return Recorded::TooOld;
    if (!log->started)
    {
        log->started = true;
        log->latest = sequence;
    }
    else if (int32_t(sequence - log->latest) > 0)
    {
        clearAfter(log->used, log->latest, sequence);
        clearAfter(log->withMore, log->latest, sequence);
        log->latest = sequence;
    }
    else if (!within(*log, sequence))
    {
        return Recorded::TooOld;
    }
    else if (testBit(log->used, sequence))
    {
        return Recorded::Repeated;
    }
    setBit(log->used, sequence, true);
    setBit(log->withMore, sequence, moreFragments);

    // Every other stream that used the number is another sender's.
    std::array<Entry, SlotDepth>& slot = slots[sequence % Span];
    Entry* free = nullptr;
    for (Entry& e : slot)
    {
        if (current(e) && e.sequence == sequence && e.index != stream.index)
        {
            collide(stream.index, e, sequence);
            Entry self{sequence, stream.index, stream.generation, true};
            collide(e.index, self, sequence);
        }
        else if (free == nullptr && !(current(e) && e.sequence == sequence))
        {
            free = &e;
        }
    }
    // More streams used the number than a slot holds: the oldest entry in it makes way.
    if (free == nullptr)
        free = &slot[sequence / Span % SlotDepth];
    *free = Entry{sequence, stream.index, stream.generation, true};
    return Recorded::New;
}

void SenderLog::collide(uint16_t index, const Entry& other, uint32_t sequence)
{
    std::vector<Rival>& rivals = logs[index].rivals;
    auto it = std::find_if(rivals.begin(), rivals.end(), [&](const Rival& r) {
        return r.index == other.index && r.generation == other.generation;
    });
    if (it == rivals.end())
    {
        // The rival told apart longest ago makes way.
        if (rivals.size() >= MaxRivals)
            rivals.erase(rivals.begin());
        rivals.push_back(Rival{other.index, other.generation, sequence, sequence, false});
        return;
    }
    Rival r = *it;
    if (r.later != sequence)
    {
        r.earlier = r.later;
        r.later = sequence;
        r.twice = true;
    }
    // The most recently met rivals stay at the back.
    rivals.erase(it);
    rivals.push_back(r);
}

bool SenderLog::apart(const Log& log, uint16_t otherIndex, uint16_t otherGeneration) const
{
    for (const Rival& r : log.rivals)
        if (r.index == otherIndex && r.generation == otherGeneration)
            // Both collisions recent: a single forged datagram, or an old one, tells nothing.
            return r.twice && log.latest - r.earlier < 2 * Span;
    return false;
}

bool SenderLog::apart(const Handle& a, const Handle& b) const
{
    const Log* log = find(a);
    return log != nullptr && find(b) != nullptr && apart(*log, b.index, b.generation);
}

bool SenderLog::arrivedFromSibling(const Handle& stream, uint32_t sequence) const
{
    const Log* log = find(stream);
    if (log == nullptr)
        return false;
    for (const Entry& e : slots[sequence % Span])
        if (current(e) && e.sequence == sequence && e.index != stream.index
            && !apart(*log, e.index, e.generation))
            return true;
    return false;
}
