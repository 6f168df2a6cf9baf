#pragma once
#include <array>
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
#include "engine/session/SenderLog.h"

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
// the sender's threads put out of order still joins its message, and a datagram that arrives
// twice is taken once. A sender numbers each message's fragments consecutively, in one series
// with its other streams' datagrams (an older sender may put other datagrams between them):
// a number missing between two fragments of a message, or before a message, is a loss only
// when it is not known to be another stream's of the same sender: a datagram of that number
// arrived from a stream of the sender (see SenderLog), or the number follows one of theirs
// that said more followed. Nothing else tells: when a number is missing, the stamps of the
// sender's streams cannot say whose it was (a device cycle the sender's audio server skipped
// leaves the same mark on its audio stream as a lost block), so a picture after it is marked.
// A message that lost a fragment is dropped whole.
//
// Video, whose decoder builds on the pictures before, is handed on in order: a message that
// may follow a lost one is marked, one older than the last handed on is late, and a message
// waits up to VideoHoldMs for a missing number before it is judged. Audio decodes each
// message afresh and the jitter queue puts blocks in order, so an audio message is handed on
// whenever it is whole, late or not; it waits for the number just before it (which may be
// its own first fragment) or one inside it up to a quarter of the session's block and
// AudioHoldMs at most, measured on a microsecond clock and whatever else the network thread
// has still to read.
//
// A datagram numbered far from what its stream uses lately is a stray (a forged one, or a
// sender counting afresh) and is ignored while the stream is live; after a pause of the
// stream its numbers start afresh. Bounded against a sender that starts messages and never
// ends them: unfinished messages expire, the table has a ceiling in streams and in bytes
// held, and a message in one datagram that nothing holds back never enters it. Used by the
// network thread only; the drop count may be read from any thread.
class Reassembler
{
public:
    // A message that grows past this is dropped: the largest real one, a video frame, stays below 100 KiB.
    static constexpr size_t MaxMessageBytes = 1024 * 1024;
    // Streams with fragments held at once: more than a session sends fragmented messages on.
    static constexpr size_t MaxMessagesInProgress = 64;
    // Bytes all held fragments take together: room for dozens of video frames at once.
    static constexpr size_t MaxBytesInProgress = 4 * 1024 * 1024;
    // A message's fragments leave back to back: one that got no fragment for this long lost
    // the rest. A stream silent this long may come back counting afresh.
    static constexpr uint32_t MessageLifetimeMs = 1000;
    // What a held fragment costs beyond its payload: its header copy, Packet, buffer and their allocations.
    static constexpr size_t FragmentOverheadBytes =
        sizeof(Packet) + sizeof(std::unique_ptr<Packet>) + sizeof(PLBuffer) + 3 * 16;
    // Streams whose latest numbers are kept: more than a session has.
    static constexpr size_t MaxTrackedStreams = SenderLog::MaxStreams / 2;
    // How long a video message waits for a missing number before or inside it: datagrams
    // that the sender's threads or the network put out of order arrive well within it, and a
    // picture this late still shows in time.
    static constexpr uint32_t VideoHoldMs = 50;
    // How long an audio message waits for a missing number: a swapped neighbour follows at
    // once, and the wait stays well within a block. A later datagram of the stream ends it.
    static constexpr uint32_t AudioHoldMs = 2;
    // Nor longer than this share of a block of the session's audio: at 64 frames 2 ms would
    // be a block and a half, and a block that comes late stays in the jitter queue for good.
    static constexpr uint32_t AudioHoldBlockDivisor = 4;
    // How far past a live stream's latest number its next datagram may be: a sender's other
    // streams spend hundreds of numbers between two of its messages at most.
    static constexpr uint32_t MaxStepAhead = 1024;

    // The log is shared with the reassembly of the other socket: a LAN peer that numbers its
    // LAN and server datagrams in one series fills the gaps of one with the other.
    explicit Reassembler(SenderLog& log) : senders(log) {}
    ~Reassembler();
    Reassembler(const Reassembler&) = delete;
    Reassembler& operator=(const Reassembler&) = delete;

    // Takes one fragment from the address; the messages it lets go wait in takeMessage.
    void add(const DatagramHeader& header, const uint8_t* headerBytes, const uint8_t* payload, uint32_t length,
             const std::string& address = std::string(), int port = 0);
    // A datagram of this number arrived through the other socket's reassembly: messages
    // waiting for it are judged again.
    void numberArrived(uint32_t sequence);
    // The session's audio block, which bounds the audio hold.
    void setAudioBlockUs(uint32_t blockUs);
    // Judges the held messages that have waited their hold, video ones at least minWaitMs:
    // the network thread passes a long one while datagrams still wait to be read, which may
    // be the ones missing. Audio is judged at its hold whatever comes meanwhile.
    void releaseDue(uint32_t minWaitMs = 0);
    // Microseconds until the first held message has waited its hold; -1 when none waits.
    int64_t usUntilDue() const;
    // The next message let go, in the order of each stream's numbers; false when none.
    bool takeMessage(ReassembledMessage& message);

    size_t getBytesHeld() const { return bytesHeld; }
    // Streams that have fragments held.
    size_t getMessagesInProgress() const { return holding; }
    // Messages dropped unfinished: expired, pushed out of a full table, grown too large, or
    // missing a fragment.
    uint64_t getDroppedCount() const { return dropped.load(std::memory_order_relaxed); }
    // Datagrams ignored: copies of one taken, late video, and strays.
    uint64_t getIgnoredCount() const { return ignored; }

private:
    struct Fragment
    {
        uint32_t sequence = 0;
        bool more = false;
        uint8_t typeCode = 0;
        // When it arrived.
        uint64_t arrivedUs = 0;
        std::unique_ptr<Packet> packet;
        std::string address;
        int port = 0;
    };

    struct Stream
    {
        SenderLog::Handle log;
        // In the order of their numbers.
        std::vector<Fragment> held;
        size_t bytes = 0;
        // When its latest datagram was taken.
        uint32_t lastTick = 0;
        // A message of the stream was handed on or dropped: decided is the latest number
        // that ended one. Video numbered before it is late.
        bool known = false;
        uint32_t decided = 0;
        // A message of the stream was dropped since the last one handed on.
        bool lossPending = false;
        // The rest of a message that outgrew its limit is dropped up to its last fragment.
        bool discarding = false;
        // The first held message waits for the number awaited; waitFromUs is when its latest
        // fragment arrived, holdUs how long it may wait.
        bool waiting = false;
        bool waitingVideo = false;
        uint32_t awaited = 0;
        uint64_t waitFromUs = 0;
        uint32_t holdUs = 0;
        // How far the numbers before and inside the first held message were found
        // accounted for: none before scanFrom is looked at again while scanFirst leads.
        bool scanned = false;
        uint32_t scanFirst = 0;
        uint32_t scanFrom = 0;
        bool scanLoss = false;
    };
    using Streams = std::map<uint32_t, Stream>;

    enum class Verdict
    {
        HandOn,
        Drop,
        Wait
    };

    struct Judgement
    {
        Verdict verdict = Verdict::HandOn;
        // Handed on: it may follow a lost message of its stream.
        bool afterLoss = false;
        // Waiting: for this number, since its newest fragment arrived, for up to holdUs.
        uint32_t awaited = 0;
        uint64_t waitFromUs = 0;
        uint32_t holdUs = 0;
    };

    // Takes one fragment whose number was recorded.
    void take(Stream& s, uint32_t streamId, const DatagramHeader& header, const uint8_t* headerBytes,
              const uint8_t* payload, uint32_t length, const std::string& address, int port, uint32_t now,
              uint64_t nowUs);
    // The stream's entry, made for a new stream (forgetting the stalest that holds nothing when full).
    Stream& streamOf(uint32_t streamId, uint32_t now);
    // The stream counts afresh: what it held is dropped and what was known of its numbers forgotten.
    void restart(Stream& s, uint32_t streamId);
    // A number the stream skipped that a datagram of its own sender filled.
    bool filled(const Stream& s, uint32_t sequence) const;
    // What becomes of the message held[0..last] (last the first fragment without more), or
    // of a message in one datagram (first == last) that nothing holds when held is empty.
    Judgement judge(Stream& s, const Fragment* first, const Fragment* last, bool laterHeld, uint64_t nowUs);
    // Hands on or drops the stream's held messages in order while they can be judged.
    void settle(Stream& s, uint32_t streamId, uint64_t nowUs);
    void setWaiting(Stream& s, uint32_t streamId, bool waiting, uint32_t awaited = 0, uint64_t fromUs = 0,
                    uint32_t holdUs = 0);
    // Settles the streams whose first held message waits for this number.
    void wake(uint32_t sequence, uint64_t nowUs);
    // Records the fate of the stream's message that ended at lastSequence: handed on, or
    // dropped (counted, and its next message then follows a loss).
    void conclude(Stream& s, uint32_t lastSequence, bool droppedIt);
    // Lets go of the first count fragments held.
    void eraseFront(Stream& s, uint32_t streamId, size_t count);
    // Drops everything the stream holds; its next message then follows a loss.
    void dropHeld(Stream& s, uint32_t streamId);
    // Drops what the stream holds and the fragment that did not fit, with the rest of its
    // message up to its last fragment.
    void refuse(Stream& s, uint32_t streamId, const DatagramHeader& header);
    // Drops expired holdings, then the stalest, until one more stream of cost bytes fits.
    void makeRoom(size_t cost, uint32_t now, uint32_t keepStream);
    // Joins the first count fragments held into a message and hands it on.
    void deliver(Stream& s, size_t count, bool afterLoss);
    // Whether an audio fragment is part of a message another part of which already went on
    // or was dropped: the rest of one whose head went, or a head whose rest went. next is
    // the fragment held after it, if any.
    bool partGone(const Stream& s, const Fragment& f, const Fragment* next) const;

    SenderLog& senders;
    Streams streams;
    std::deque<ReassembledMessage> ready;
    // The streams waiting, by the number each awaits.
    std::multimap<uint32_t, uint32_t> waiters;
    uint32_t audioHoldUs = AudioHoldMs * 1000;
    // No waiting audio stream is due before audioDueUs, no video one before videoDueUs, and
    // no video one has waited since before firstVideoWaitUs; each may be early once the
    // stream that set it stopped waiting.
    uint64_t audioDueUs = 0;
    uint64_t videoDueUs = 0;
    uint64_t firstVideoWaitUs = 0;
    size_t bytesHeld = 0;
    size_t holding = 0;
    uint64_t ignored = 0;
    std::atomic<uint64_t> dropped{0};
};
