#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/core/PLBuffer.h"
#include "engine/net/DatagramHeader.h"
#include "engine/net/Packet.h"

// Collects the fragments of each stream's message in progress, in arrival order, until
// the last one arrives. Bounded against a sender that starts messages and never ends them:
// unfinished messages expire, the table has a ceiling in entries and in bytes held, and a
// message that fits one datagram never enters it. Used by the network thread only; the
// drop counts may be read from any thread.
class Reassembler
{
public:
    // A message that grows past this is dropped: the largest real one, a video frame, stays below 100 KiB.
    static constexpr size_t MaxMessageBytes = 1024 * 1024;
    // Messages in progress at once: more streams than a session sends fragmented messages on.
    static constexpr size_t MaxMessagesInProgress = 64;
    // Bytes all messages in progress hold together: room for dozens of video frames at once.
    static constexpr size_t MaxBytesInProgress = 4 * 1024 * 1024;
    // A message's fragments leave back to back: one still unfinished after this lost its last fragment.
    static constexpr uint32_t MessageLifetimeMs = 1000;
    // What a held fragment costs beyond its payload: its header copy, Packet, buffer and their allocations.
    static constexpr size_t FragmentOverheadBytes =
        sizeof(Packet) + sizeof(PLBuffer) + sizeof(std::unique_ptr<Packet>) + 3 * 16;

    // Takes one fragment; true when it completed a message, which is then in message.
    bool add(const DatagramHeader& header, const uint8_t* headerBytes, const uint8_t* payload, uint32_t length,
             std::vector<uint8_t>& message);

    size_t getBytesHeld() const { return bytesHeld; }
    size_t getMessagesInProgress() const { return messages.size(); }
    // Messages dropped unfinished: expired, pushed out of a full table, or grown too large.
    uint64_t getDroppedCount() const { return dropped.load(std::memory_order_relaxed); }

private:
    struct Message
    {
        std::vector<std::unique_ptr<Packet>> packets;
        size_t bytes = 0;
        uint32_t startTick = 0;
        // Set when the message outgrew its limit: the rest of it is dropped.
        bool discarding = false;
    };
    using Table = std::map<uint32_t, Message>;

    void drop(Table::iterator it);
    // Drops expired messages, then the oldest, until one more message of cost bytes fits.
    void makeRoom(size_t cost, uint32_t now, uint32_t keepStream);

    Table messages;
    size_t bytesHeld = 0;
    std::atomic<uint64_t> dropped{0};
};
