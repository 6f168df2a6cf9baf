#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The numbers each stream used lately, and what they tell of the streams' senders.
//
// A sender numbers the datagrams of all its streams in one series, so a stream's own numbers
// skip those of its sender's other streams, and a skipped number is no loss when one of those
// datagrams arrived. But every member counts from 0, so in a band the same numbers come from
// several senders at once, and only the stream's own sender can fill its gap.
//
// What tells senders apart: a sender never uses a number twice, so two streams that used the
// same number are two senders. One collision alone may be a forged datagram, so two recent
// ones are needed.
//
// What makes streams kin (one sender's): a sender uses every number of its series, so the
// numbers one of its streams skips are all its other streams'. When every number of a gap of
// a stream was used by exactly one stream not told apart from it or from its kin, that
// stream (or those streams) filled the gap; another sender's stream could have done so only
// if this sender's datagrams of every one of those numbers were lost. Three such gaps make
// the two kin, and kin stay kin while they are not told apart. Only a kin's datagram fills a
// gap: a member whose numbers happen never to meet another member's stream is never taken for
// its sender, however many members a band has.
//
// Where kinship is not yet known (or cannot be: members whose traffic keeps step use the same
// numbers for the same kinds of datagram), a number still counts as arrived when every sender
// that uses numbers around it used it: as many streams used it as used any number near it,
// so the stream's own sender's datagram of it is among them.
//
// Streams are known by handles that the owner opens and releases. Network thread only.
class SenderLog
{
public:
    // How far back from a stream's latest number its numbers are remembered.
    static constexpr uint32_t Span = 4096;
    // Streams logged at once: the server's and the LAN's reassembly each track up to 256.
    static constexpr size_t MaxStreams = 512;

    struct Handle
    {
        uint16_t index = 0;
        uint16_t generation = 0;
        bool valid = false;
    };

    enum class Recorded
    {
        New,
        // The stream used this number already: a copy of a datagram it had.
        Repeated,
        // Older than the stream remembers: nothing can be said of it.
        TooOld
    };

    SenderLog();

    // A log for a new stream; invalid when MaxStreams are open.
    Handle open();
    void release(Handle& handle);
    // The stream counts afresh: what it used and whom it was told apart from are forgotten.
    void renew(Handle& handle);

    Recorded record(const Handle& stream, uint32_t sequence, bool moreFragments);
    // Whether the stream has used any number since it was opened or renewed.
    bool started(const Handle& stream) const;
    // Its latest number; meaningful once started.
    uint32_t latest(const Handle& stream) const;
    // Whether the stream itself used the number, and whether that datagram said more followed.
    bool used(const Handle& stream, uint32_t sequence) const;
    bool usedWithMore(const Handle& stream, uint32_t sequence) const;
    // Whether a datagram of that number arrived from a kin of the stream, or from every sender
    // near it, the stream's own among them.
    bool arrivedFromSibling(const Handle& stream, uint32_t sequence) const;
    // Whether a kin of the stream used the number before it saying more followed: a message's
    // fragments take consecutive numbers, so this one is that kin's.
    bool continuesSibling(const Handle& stream, uint32_t sequence) const;
    // Whether the two streams are known to be two senders.
    bool apart(const Handle& a, const Handle& b) const;

private:
    static constexpr size_t Words = Span / 64;
    using Bits = std::array<uint64_t, Words>;

    // What a log knows of another log.
    struct Relation
    {
        uint16_t index = 0;
        uint16_t generation = 0;
        // The numbers of the latest two collisions with it; two recent ones tell it apart.
        uint32_t earlier = 0;
        uint32_t later = 0;
        bool collided = false;
        bool twice = false;
        // Gaps of either that the other filled alone; KinGaps of them make the two kin.
        uint8_t filledGaps = 0;
        bool kin = false;
    };

    // Gaps filled alone that make two streams kin.
    static constexpr uint8_t KinGaps = 3;
    // The widest gap learnt from: wider than a sender's other streams spend between two
    // pictures at the smallest blocks.
    static constexpr uint32_t WidestGap = 48;
    // The numbers on either side of one whose senders are counted: wide enough that some of
    // them lost nothing, even in a large band on a lossy path.
    static constexpr uint32_t Neighbourhood = 128;

    struct Log
    {
        uint16_t generation = 0;
        bool open = false;
        bool started = false;
        uint32_t latest = 0;
        Bits used{};
        Bits withMore{};
        // By index, at most one per other log.
        std::vector<Relation> relations;
    };

    struct Entry
    {
        uint32_t sequence = 0;
        uint16_t index = 0;
        uint16_t generation = 0;
    };

    const Log* find(const Handle& h) const;
    // Whether the entry's log still stands for the stream that used its number.
    bool current(const Entry& e) const;
    Log* find(const Handle& h);
    bool within(const Log& log, uint32_t sequence) const;
    bool usedBy(const Log& log, uint32_t sequence) const;
    // The relation to the other log as it is now; null when there is none.
    const Relation* relation(const Log& log, uint16_t other) const;
    // The same, made (or made afresh for the other's new generation) when missing.
    Relation& relate(uint16_t index, uint16_t other);
    void collide(uint16_t index, uint16_t other, uint32_t sequence);
    bool apart(const Log& log, uint16_t other) const;
    bool kin(const Log& log, uint16_t other) const;
    // Whether the other log is told apart from the stream or from one of its kin.
    bool apartFromKin(uint16_t index, uint16_t other) const;
    // Whether a kin of the stream used the number (with more following, when withMore).
    bool kinUsed(uint16_t index, uint32_t sequence, bool withMore) const;
    // Learns from the stream's gap that ends at its number end: which streams filled it alone.
    void learnFromGap(uint16_t index, uint32_t end);
    // Makes the two streams and their kin one sender's, unless any two of them are apart.
    void join(uint16_t a, uint16_t b);
    // Whether every sender that used numbers near the number used it too.
    bool complete(uint32_t sequence) const;

    std::vector<Log> logs;
    std::vector<uint16_t> freeLogs;
    // The streams that used each number lately: a slot holds those of the number recorded in
    // it last (entries of an older number, or of logs since renewed, are cleared out then).
    std::vector<std::vector<Entry>> slots;
};
