#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/PLBuffer.h"
#include "engine/net/DatagramHeader.h"
#include "engine/net/Packet.h"
#include "engine/session/SequenceLog.h"

// One message as reassembly hands it on: its fragments joined in the order of their numbers.
struct ReassembledMessage
{
    // The header of its last fragment.
    DatagramHeader header;
    std::vector<uint8_t> data;
    // An earlier message of the stream may have been lost since the last one handed on, or
    // this is the first seen of it: a consumer that builds on the stream's earlier messages,
    // like a video decoder, must start afresh from it.
    bool afterLoss = false;
    // Where its last fragment came from.
    std::string address;
    int port = 0;
};

// Collects the fragments of each stream's messages and hands on each message once it is
// whole. Fragments are put in the order of their numbers, so a datagram that the network or
// the sender's threads put out of order still joins its message. A sender numbers each
// message's fragments consecutively, in one series with its other streams' datagrams (an
// older sender may put other datagrams between them): a number missing between two
// fragments of a message, or before a message and after its stream's previous one, is a
// loss only when no datagram of that number arrived (see SequenceLog). A message that lost a
// fragment is dropped whole; one that may follow a lost message is handed on marked. Video,
// whose decoder builds on earlier pictures, waits up to VideoHoldMs for such a gap to close
// before it is judged; audio is judged at once.
//
// Bounded against a sender that starts messages and never ends them: unfinished messages
// expire, the table has a ceiling in streams and in bytes held, and a message in one
// datagram that nothing holds back never enters it. Used by the network thread only; the
// drop count may be read from any thread.
class Reassembler
{
public:
    // A message that grows past this is dropped: the largest real one, a video frame, stays below 100 KiB.
    static constexpr size_t MaxMessageBytes = 1024 * 1024;
    // Streams with fragments held at once: more than a session sends fragmented messages on.
    static constexpr size_t MaxMessagesInProgress = 64;
    // Bytes all held fragments take together: room for dozens of video frames at once.
    static constexpr size_t MaxBytesInProgress = 4 * 1024 * 1024;
    // A message's fragments leave back to back: one that got no fragment for this long lost the rest.
    static constexpr uint32_t MessageLifetimeMs = 1000;
    // What a held fragment costs beyond its payload: its header copy, Packet, buffer and their allocations.
    static constexpr size_t FragmentOverheadBytes =
        sizeof(Packet) + sizeof(PLBuffer) + sizeof(std::unique_ptr<Packet>) + 3 * 16;
    // Streams whose latest numbers are kept: more than a session has.
    static constexpr size_t MaxTrackedStreams = 256;
    // How long a video message waits for a missing number before or inside it: datagrams
    // that the sender's threads or the network put out of order arrive well within it, and a
    // picture this late still shows in time.
    static constexpr uint32_t VideoHoldMs = 50;

    // The log records the number of every fragment taken. Numbers found in also count as
    // arrived too: a LAN peer that numbers its LAN and server datagrams in one series fills
    // the gaps of one with the other.
    explicit Reassembler(SequenceLog& log, const SequenceLog* also = nullptr) : sequences(log), alsoArrived(also)
    {
    }

    // Takes one fragment from the address; the messages it lets go wait in takeMessage.
    void add(const DatagramHeader& header, const uint8_t* headerBytes, const uint8_t* payload, uint32_t length,
             const std::string& address = std::string(), int port = 0);
    // Judges the held messages that have waited VideoHoldMs, or with olderThanMs the
    // longer wait given: the network thread passes a long one while datagrams still wait
    // to be read, which may be the ones missing.
    void releaseDue(uint32_t olderThanMs = VideoHoldMs);
    // Milliseconds until the first held message has waited VideoHoldMs; -1 when none waits.
    int32_t msUntilDue() const;
    // The next message let go, in the order of each stream's numbers; false when none.
    bool takeMessage(ReassembledMessage& message);

    size_t getBytesHeld() const { return bytesHeld; }
    // Streams that have fragments held.
    size_t getMessagesInProgress() const { return holding; }
    // Messages dropped unfinished: expired, pushed out of a full table, grown too large, or
    // missing a fragment.
    uint64_t getDroppedCount() const { return dropped.load(std::memory_order_relaxed); }

private:
    struct Fragment
    {
        uint32_t sequence = 0;
        bool more = false;
        uint8_t typeCode = 0;
        // When it arrived.
        uint32_t tick = 0;
        std::unique_ptr<Packet> packet;
        std::string address;
        int port = 0;
    };

    struct Stream
    {
        // In the order of their numbers; equal numbers in the order they arrived.
        std::vector<Fragment> held;
        size_t bytes = 0;
        // When its latest fragment arrived.
        uint32_t lastTick = 0;
        // A message of the stream was handed on or dropped: decided is its last number, and
        // nothing numbered before it is taken any more.
        bool known = false;
        uint32_t decided = 0;
        // A message of the stream was dropped since the last one handed on.
        bool lossPending = false;
        // The rest of a message that outgrew its limit is dropped up to its last fragment.
        bool discarding = false;
        // The first held message waits for a missing number; waitFrom is when its last
        // fragment arrived.
        bool waiting = false;
        uint32_t waitFrom = 0;
    };
    using Streams = std::map<uint32_t, Stream>;

    enum class Verdict
    {
        HandOn,
        Drop,
        Wait
    };

    // Takes one fragment whose number was recorded.
    void take(const DatagramHeader& header, const uint8_t* headerBytes, const uint8_t* payload, uint32_t length,
              const std::string& address, int port, uint32_t now);
    // The stream's entry, made for a new stream (forgetting the stalest that holds nothing when full).
    Stream& streamOf(uint32_t streamId, uint32_t now);
    // Every number strictly between the two arrived.
    bool accounted(uint32_t previous, uint32_t next) const;
    // What becomes of held[0..last] (last the first fragment without more), or of a message
    // in one datagram that nothing holds when held is empty.
    Verdict judge(const Stream& s, const Fragment* first, const Fragment* last, uint8_t typeCode, uint32_t now,
                  bool& afterLoss) const;
    // Hands on or drops the stream's held messages in order while they can be judged.
    void settle(Stream& s, uint32_t now);
    void setWaiting(Stream& s, bool waiting, uint32_t from);
    // Records the fate of the stream's message that ended at lastSequence: handed on, or
    // dropped (counted, and its next message then follows a loss).
    void conclude(Stream& s, uint32_t lastSequence, bool droppedIt);
    // Lets go of the first count fragments held.
    void eraseFront(Stream& s, size_t count);
    // Drops everything the stream holds; its next message then follows a loss.
    void dropHeld(Stream& s);
    // Drops what the stream holds and the fragment that did not fit, with the rest of its
    // message up to its last fragment.
    void refuse(Stream& s, const DatagramHeader& header);
    // Drops expired holdings, then the stalest, until one more stream of cost bytes fits.
    void makeRoom(size_t cost, uint32_t now, uint32_t keepStream);
    void deliver(Stream& s, size_t count, bool afterLoss);

    SequenceLog& sequences;
    const SequenceLog* const alsoArrived;
    Streams streams;
    std::deque<ReassembledMessage> ready;
    size_t bytesHeld = 0;
    size_t holding = 0;
    size_t waitingStreams = 0;
    std::atomic<uint64_t> dropped{0};
};
