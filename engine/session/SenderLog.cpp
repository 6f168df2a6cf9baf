/*
 * Keeps, for each open stream, a window of the numbers it used, and for each number slot the
 * streams that used it. Recording a number drives the rest: it moves the window, notes collisions
 * with other streams in the slot, and tries to learn kinship from the gap just closed. The queries
 * then combine the windows, the slots and the learnt relations. Logs are reused, so indexes are
 * paired with a generation, and anything stored under an older generation is disregarded.
 */
#include "engine/session/SenderLog.h"

#include <algorithm>

namespace
{
bool testBit(const std::array<uint64_t, SenderLog::Span / 64>& bits, uint32_t sequence)
{
    // Numbers share positions 4096 apart: 1 and 4097 both land on bit 1 of word 0. The answer
    // means something only for a number inside the log's window, so callers check that first.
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
    // The jump passes the whole window, so no remembered bit can still count.
    if (to - from >= SenderLog::Span)
    {
        bits.fill(0);
        return;
    }
    for (uint32_t s = from + 1; s != to + 1;)
    {
        const uint32_t at = s % SenderLog::Span;
        // At a word boundary with at least 64 numbers left, the whole word goes at once: with s =
        // 64 and to = 127, to - s is 63 and word 1 is zeroed.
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
    // Pushed from the highest down, so the first open takes index 0 from the back.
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
        // Renewed before it is closed: the raised generation makes leftover slot entries,
        // relations and copies of the handle stop matching once the index is opened again.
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
    // A new generation: what other logs say of the old one no longer matches.
    ++log->generation;
    log->started = false;
    log->used.fill(0);
    log->withMore.fill(0);
    log->relations.clear();
    // Only this handle follows the new generation; any other copy of it no longer finds the log.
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

bool SenderLog::within(const Log& log, uint32_t sequence) const
{
    // Unsigned distance back from the latest number: with latest 5000, 905 is 4095 back and
    // remembered, 904 is not. A number ahead of latest wraps to a huge distance and falls outside
    // too.
    return log.started && log.latest - sequence < Span;
}

bool SenderLog::current(const Entry& e) const
{
    const Log& log = logs[e.index];
    // An entry also lapses once its number has left its log's window, even if the generation still
    // matches.
    return log.open && log.generation == e.generation && usedBy(log, e.sequence);
}

bool SenderLog::usedBy(const Log& log, uint32_t sequence) const
{
    return within(log, sequence) && testBit(log.used, sequence);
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
    return log != nullptr && usedBy(*log, sequence);
}

bool SenderLog::usedWithMore(const Handle& stream, uint32_t sequence) const
{
    const Log* log = find(stream);
    return log != nullptr && usedBy(*log, sequence) && testBit(log->withMore, sequence);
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
        // The signed difference lets the series wrap: 0 comes after 0xFFFFFFFF. Going from 100 to
        // 103 clears 101 to 103, whose positions still hold the bits of numbers 4096 lower; left
        // set, they would make skipped numbers look used.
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
    std::vector<Entry>& slot = slots[sequence % Span];
    // The slot is emptied of other numbers first, so its entries all belong to this one, which
    // complete relies on when it looks only at the front.
    slot.erase(std::remove_if(slot.begin(), slot.end(),
                              [&](const Entry& e) { return e.sequence != sequence || !current(e); }),
               slot.end());
    for (const Entry& e : slot)
        if (e.index != stream.index)
        {
            // Noted in both logs, because each judges the age of a collision by its own latest
            // number.
            collide(stream.index, e.index, sequence);
            collide(e.index, stream.index, sequence);
        }
    slot.push_back(Entry{sequence, stream.index, stream.generation});
    // Only a number that moves the stream forward closes a gap to learn from; a late one merely
    // fills its place.
    if (log->latest == sequence)
        learnFromGap(stream.index, sequence);
    return Recorded::New;
}

namespace
{
template <typename Relations>
auto relationAt(Relations& relations, uint16_t index)
{
    // Relations are kept sorted by index, which this search needs and relate preserves by
    // inserting at the position found.
    return std::lower_bound(relations.begin(), relations.end(), index,
                            [](const auto& r, uint16_t i) { return r.index < i; });
}
}

const SenderLog::Relation* SenderLog::relation(const Log& log, uint16_t other) const
{
    const auto it = relationAt(log.relations, other);
    const Log& o = logs[other];
    // An entry left by the other log's earlier generation says nothing of this one.
    if (it == log.relations.end() || it->index != other || !o.open || it->generation != o.generation)
        return nullptr;
    return &*it;
}

// The reference holds until the next insertion into the same log's relations.
SenderLog::Relation& SenderLog::relate(uint16_t index, uint16_t other)
{
    std::vector<Relation>& relations = logs[index].relations;
    const uint16_t generation = logs[other].generation;
    auto it = relationAt(relations, other);
    if (it == relations.end() || it->index != other)
        it = relations.insert(it, Relation{other, generation});
    else if (it->generation != generation)
        *it = Relation{other, generation};
    return *it;
}

void SenderLog::collide(uint16_t index, uint16_t other, uint32_t sequence)
{
    Relation& r = relate(index, other);
    if (!r.collided)
    {
        r.collided = true;
        // Collisions at 100, 130 and 150 leave earlier and later at 100/100, then 100/130, then
        // 130/150; twice is set at the second. The same number again changes nothing.
        r.earlier = r.later = sequence;
    }
    else if (r.later != sequence)
    {
        r.earlier = r.later;
        r.later = sequence;
        r.twice = true;
    }
}

bool SenderLog::apart(const Log& log, uint16_t other) const
{
    const Relation* r = relation(log, other);
    // Both collisions recent: a single forged datagram, or an old one, tells nothing.
    return r != nullptr && r->twice && log.latest - r->earlier < 2 * Span;
}

bool SenderLog::kin(const Log& log, uint16_t other) const
{
    const Relation* r = relation(log, other);
    // Being apart overrules the kin flag without clearing it, so kinship counts again once those
    // collisions have aged.
    return r != nullptr && r->kin && !apart(log, other);
}

bool SenderLog::apart(const Handle& a, const Handle& b) const
{
    const Log* log = find(a);
    return log != nullptr && find(b) != nullptr && apart(*log, b.index);
}

bool SenderLog::apartFromKin(uint16_t index, uint16_t other) const
{
    const Log& log = logs[index];
    if (apart(log, other))
        return true;
    for (const Relation& r : log.relations)
        if (kin(log, r.index) && apart(logs[r.index], other))
            return true;
    return false;
}

bool SenderLog::kinUsed(uint16_t index, uint32_t sequence, bool withMore) const
{
    const Log& log = logs[index];
    for (const Relation& r : log.relations)
    {
        const Log& o = logs[r.index];
        // The bit tests come first as the cheaper ones; kin then rejects relations to a log since
        // closed or renewed.
        if (usedBy(o, sequence) && (!withMore || testBit(o.withMore, sequence)) && kin(log, r.index))
            return true;
    }
    return false;
}

void SenderLog::learnFromGap(uint16_t index, uint32_t end)
{
    const Log& log = logs[index];
    // The stream's number before end; the numbers between are its sender's other streams'.
    uint32_t start = end - 1;
    // For a stream that used 10 and now 14, start walks back from 13 to 10, leaving 11 to 13 to
    // explain. The walk gives up past WidestGap or the window's edge.
    while (end - start <= WidestGap && within(log, start) && !testBit(log.used, start))
        --start;
    // A difference of 1 means consecutive numbers and no gap. At most 47 numbers lie between, so
    // filler has room.
    if (end - start < 2 || end - start > WidestGap || !within(log, start))
        return;
    std::array<uint16_t, WidestGap> filler{};
    for (uint32_t n = start + 1; n != end; ++n)
    {
        int candidates = 0;
        for (const Entry& e : slots[n % Span])
            if (e.sequence == n && e.index != index && current(e) && !apartFromKin(index, e.index))
            {
                filler[n - start - 1] = e.index;
                ++candidates;
            }
        // A number no candidate used may be lost; two candidates leave it open whose it was.
        if (candidates != 1)
            return;
    }
    const auto filled = filler.begin() + long(end - start - 1);
    for (auto it = filler.begin(); it != filled; ++it)
    {
        const uint16_t other = *it;
        // A stream earns one gap however many of its numbers it filled: fillers 3, 5, 3 credit 3
        // and 5 once each.
        if (std::find(filler.begin(), it, other) != it)
            continue;
        Relation& mine = relate(index, other);
        if (mine.kin)
            continue;
        Relation& theirs = relate(other, index);
        // Both directions carry the same count, taken from the larger, so gaps of either stream
        // add up: 2 and 2 become 3, which reaches KinGaps. The two references stay valid together
        // as they lie in different logs.
        mine.filledGaps = theirs.filledGaps = uint8_t(std::max(mine.filledGaps, theirs.filledGaps) + 1);
        if (mine.filledGaps >= KinGaps)
            join(index, other);
    }
}

void SenderLog::join(uint16_t a, uint16_t b)
{
    // Both streams' present kin are gathered first, since joining two streams joins their whole
    // groups.
    std::vector<uint16_t> group = {a, b};
    for (uint16_t start : {a, b})
        for (const Relation& r : logs[start].relations)
            if (kin(logs[start], r.index) && std::find(group.begin(), group.end(), r.index) == group.end())
                group.push_back(r.index);
    // Checked for all pairs in both directions before anything is marked, so a refusal leaves the
    // relations as they were.
    for (uint16_t x : group)
        for (uint16_t y : group)
            if (x != y && apart(logs[x], y))
                return;
    for (uint16_t x : group)
        for (uint16_t y : group)
            if (x != y)
                relate(x, y).kin = true;
}

bool SenderLog::complete(uint32_t sequence) const
{
    // A slot holds the streams of one number only: the one recorded last.
    const auto count = [this](uint32_t n) {
        const std::vector<Entry>& slot = slots[n % Span];
        return !slot.empty() && slot.front().sequence == n ? slot.size() : size_t(0);
    };
    const size_t here = count(sequence);
    if (here == 0)
        return false;
    // For 500 this looks at 372 to 628: if three streams used 500 but four used 510, some sender's
    // 500 may be missing. The loop ends on inequality so that it also works where the series
    // wraps.
    for (uint32_t n = sequence - Neighbourhood; n != sequence + Neighbourhood + 1; ++n)
        if (count(n) > here)
            return false;
    return true;
}

bool SenderLog::arrivedFromSibling(const Handle& stream, uint32_t sequence) const
{
    if (find(stream) == nullptr)
        return false;
    // Known kinship settles it; the count of neighbouring numbers is only the fallback.
    if (kinUsed(stream.index, sequence, false))
        return true;
    if (!complete(sequence))
        return false;
    // One of them is the stream's sender's: unless every one is told apart from it.
    for (const Entry& e : slots[sequence % Span])
        if (e.sequence == sequence && e.index != stream.index && current(e) && !apartFromKin(stream.index, e.index))
            return true;
    return false;
}

bool SenderLog::continuesSibling(const Handle& stream, uint32_t sequence) const
{
    return find(stream) != nullptr && kinUsed(stream.index, sequence - 1, true);
}
