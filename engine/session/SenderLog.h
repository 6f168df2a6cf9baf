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
// several senders at once, and only the stream's own sender can fill its gap. What tells
// senders apart: a sender never uses a number twice, so two streams that used the same number
// are two senders. Members whose numbers overlap (those who join together, the only ones
// whose numbers could fill each other's gaps) show it within a few datagrams; one collision
// alone may be a forged datagram, so two recent ones are needed. A number counts as arrived
// for a stream when a stream not told apart from it used it.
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
    // Whether a datagram of that number arrived from a stream not told apart from this one.
    bool arrivedFromSibling(const Handle& stream, uint32_t sequence) const;
    // Whether the two streams are known to be two senders.
    bool apart(const Handle& a, const Handle& b) const;

private:
    static constexpr size_t Words = Span / 64;
    // Streams that used one number, remembered per number: more than a band has members.
    static constexpr size_t SlotDepth = 8;
    // Streams a stream was told apart from, the most recent kept.
    static constexpr size_t MaxRivals = 32;

    struct Rival
    {
        uint16_t index = 0;
        uint16_t generation = 0;
        // The numbers of the latest two collisions with it; two recent ones tell it apart.
        uint32_t earlier = 0;
        uint32_t later = 0;
        bool twice = false;
    };

    struct Log
    {
        uint16_t generation = 0;
        bool open = false;
        bool started = false;
        uint32_t latest = 0;
        std::array<uint64_t, Words> used{};
        std::array<uint64_t, Words> withMore{};
        std::vector<Rival> rivals;
    };

    struct Entry
    {
        uint32_t sequence = 0;
        uint16_t index = 0;
        uint16_t generation = 0;
        bool valid = false;
    };

    const Log* find(const Handle& h) const;
    Log* find(const Handle& h);
    bool current(const Entry& e) const;
    bool within(const Log& log, uint32_t sequence) const;
    void collide(uint16_t index, const Entry& other, uint32_t sequence);
    bool apart(const Log& log, uint16_t otherIndex, uint16_t otherGeneration) const;

    std::vector<Log> logs;
    std::vector<uint16_t> freeLogs;
    std::vector<std::array<Entry, SlotDepth>> slots;
};
