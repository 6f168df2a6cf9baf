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
#include "engine/session/SequenceLog.h"

// Collects the fragments of each stream's message in progress, in arrival order, until
// the last one arrives. A message that lost a fragment on the way is dropped whole, and the
// stream's next message is marked as following a loss; both are found from the sequence
// numbers (see SequenceLog). Bounded against a sender that starts messages and never ends
// them: unfinished messages expire, the table has a ceiling in entries and in bytes held,
// and a message that fits one datagram never enters it. Used by the network thread only;
// the drop counts may be read from any thread.
class Reassembler
{
public:
    // A message that grows past this is dropped: the largest real one, a video frame, stays below 100 KiB.
    static constexpr size_t MaxMessageBytes = 1024 * 1024;
    // Messages in progress at once: more streams than a session sends fragmented messages on.
    static constexpr size_t MaxMessagesInProgress = 64;
    // Bytes all messages in progress hold together: room for dozens of video frames at once.
    static constexpr size_t MaxBytesInProgress = 4 * 1024 * 1024;
    // A message's fragments leave back to back: one that got no fragment for this long lost the rest.
    static constexpr uint32_t MessageLifetimeMs = 1000;
    // What a held fragment costs beyond its payload: its header copy, Packet, buffer and their allocations.
    static constexpr size_t FragmentOverheadBytes =
        sizeof(Packet) + sizeof(PLBuffer) + sizeof(std::unique_ptr<Packet>) + 3 * 16;
    // Streams whose latest sequence number is kept: more than a session has.
    static constexpr size_t MaxTrackedStreams = 256;

    // The log records the sequence number of every fragment taken; it may be shared with
    // the reassembler of the other socket, since a sender numbers both alike.
    explicit Reassembler(SequenceLog& log) : sequences(log) {}

    // Takes one fragment; true when it completed a whole message, which is then in message.
    bool add(const DatagramHeader& header, const uint8_t* headerBytes, const uint8_t* payload, uint32_t length,
             std::vector<uint8_t>& message);
    // Whether the message that add() completed last may follow a lost message of its
    // stream (or is the first seen of it): a consumer that builds on the stream's earlier
    // messages, like a video decoder, must start afresh from it.
    bool completedAfterLoss() const { return lastAfterLoss; }

    size_t getBytesHeld() const { return bytesHeld; }
    size_t getMessagesInProgress() const { return messages.size(); }
    // Messages dropped unfinished: expired, pushed out of a full table, grown too large, or
    // missing a fragment.
    uint64_t getDroppedCount() const { return dropped.load(std::memory_order_relaxed); }

private:
    struct Message
    {
        std::vector<std::unique_ptr<Packet>> packets;
        size_t bytes = 0;
        // When its latest fragment arrived.
        uint32_t lastTick = 0;
        // Set when the message outgrew its limit or lost a fragment: the rest of it is dropped.
        bool discarding = false;
        bool afterLoss = false;
    };
    using Table = std::map<uint32_t, Message>;

    // What is known of a stream between its messages.
    struct Track
    {
        uint32_t lastSequence = 0;
        uint32_t lastTick = 0;
        // A message of the stream was dropped since the last one completed.
        bool lossPending = false;
    };

    void drop(Table::iterator it);
    // Drops expired messages, then the oldest, until one more message of cost bytes fits.
    void makeRoom(size_t cost, uint32_t now, uint32_t keepStream);
    // The stream's track, made for a new stream (forgetting the stalest when full); sets
    // isNew for one that had none.
    Track& trackOf(uint32_t streamId, uint32_t now, bool& isNew);
    void markLoss(uint32_t streamId);
    // Drops what the message holds and the rest of it up to its last fragment; the stream's
    // next message then follows a loss.
    void startDiscarding(Message& m, Track& track);
    // Ends a dropped message's discarding on its last fragment.
    void endDiscarding(Table::iterator it, const DatagramHeader& header);

    SequenceLog& sequences;
    Table messages;
    std::map<uint32_t, Track> tracks;
    size_t bytesHeld = 0;
    bool lastAfterLoss = false;
    std::atomic<uint64_t> dropped{0};
};
