#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/codec/DecoderObserver.h"
#include "engine/core/PLAudioBuffer.h"
#include "engine/core/PLCriticalSection.h"
#include "engine/core/PLThread.h"
#include "engine/session/ReceiverWorkerThread.h"
#include "engine/session/SessionLink.h"
#include "engine/session/StreamObserver.h"

enum class JitterPlayState : int
{
    Buffering = 0,    // a new stream waiting for its prebuffer target
    Rebuffering = 1,  // set again by Receiver::setLatency
    Playing = 2,      // served by Receiver::pullAudio
};

// The jitter queue of one remote stream.
struct JitterState
{
    int prebufferTarget = 0;
    JitterPlayState playState = JitterPlayState::Buffering;
    StreamSource sourceType = StreamSource::Local;
    // Ordered by sequence number (unsigned 32-bit), oldest first. Its room is reserved when
    // the state is made, so taking blocks off the front frees nothing.
    std::vector<std::unique_ptr<PLAudioBuffer>> queue;
    // The block each pull of this stream fills and hands out.
    std::unique_ptr<PLAudioBuffer> output;
};

// One stream's share of a pull. The block is the Receiver's: it stays valid until the next
// pull (the audio callback's next block), so pulling allocates and frees nothing.
struct PulledAudio
{
    PLAudioBuffer* buffer = nullptr;
    int queueLength = 0;  // blocks left in the stream's queue after the pull
};

// The receive side of the session's audio: one worker and decoder per remote stream, and
// one jitter queue per stream from which the audio callback pulls.
//
// Lifetime: the client makes it and, when it ends, calls stopAll and forgets it. The
// Receiver then deletes itself once its last worker thread has ended, or at once inside
// stopAll when no worker thread runs (synchronous sessions, failed starts, no streams).
class Receiver : public PLThreadObserver, public StreamObserver, public DecoderObserver
{
public:
    // Blocks a jitter queue holds at most; beyond it the oldest are dropped. Shortening
    // alone does not bound a queue that nothing pulls.
    static constexpr size_t maxJitterBlocks = 1024;
    // Remote streams decoded at once: a session has tens of participants, not thousands,
    // and each stream costs a thread and a decoder.
    static constexpr size_t maxDecodedStreams = 32;
    // At the ceiling, a new stream takes the place of the one heard least recently if that
    // one has been silent this long (a playing stream sends every few milliseconds);
    // otherwise the new stream's message is refused.
    static constexpr uint32_t replaceableAfterMs = 500;

    // The link tells the session's mode and stop state; one made on its own stands for no session.
    explicit Receiver(std::shared_ptr<const SessionLink> link = std::make_shared<SessionLink>());
    ~Receiver() override;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Network thread: queues a copy of the message for its stream's worker (made on the
    // stream's first message); a synchronous session decodes it before returning.
    void packetReceived(uint32_t sequence, uint32_t streamId, const std::string& name, DatagramType typeCode,
                        uint8_t flagByte, uint16_t flagWord, const uint8_t* data, uint32_t length,
                        StreamSource sourceType) override;
    // Decoder: jitter bookkeeping, queue shortening and insertion in sequence order. Samples
    // that are not finite are queued as silence.
    void decoded(int32_t sequence, int32_t streamId, const std::string& name, uint8_t flagByte, uint16_t flagWord,
                 const float* left, const float* right, int32_t sampleCount, StreamSource sourceType) override;

    // Audio thread: sampleCount frames of every playing stream, appended to result. False,
    // with nothing pulled, while the client is stopping. A caller that keeps its result
    // vector from block to block (cleared, not freed) makes a pull allocate nothing.
    bool pullAudio(int sampleCount, std::vector<PulledAudio>& result);
    void setLatency(int prebufferTarget, int maxQueueLength, bool flush);
    // Drops the stream's jitter queue; its worker stays.
    void removeStream(uint32_t streamId);
    // 2 while at least one stream plays, else 1.
    int getPlayState();
    // Whether any stream has played since the Receiver was made, though none may play now: a
    // look once a second would miss a stream that played for less.
    bool hasPlayed();
    // Streams with a worker and decoder now.
    size_t getDecodedStreamCount();
    // Messages of new streams refused at the ceiling.
    uint64_t getRefusedMessageCount() const { return refusedMessages.load(std::memory_order_relaxed); }

    // Tells every worker to stop; may delete the Receiver before it returns, so the caller
    // must not touch it afterwards.
    void stopAll();
    void threadFinished(PLThread* thread) override;

private:
    struct Worker
    {
        std::unique_ptr<ReceiverWorkerThread> thread;
        bool started;  // a thread runs it, and will report its end
        uint32_t lastMessageTick;
    };
    using JitterMap = std::map<uint32_t, std::unique_ptr<JitterState>>;

    // Network thread: makes room for a new stream; false when every stream is playing.
    bool admitStream(uint32_t now);
    // Network thread: releases the stream's worker and drops its jitter state.
    void releaseStream(uint32_t streamId);
    // Releases the workers of streams silent longer than the mixer's channel expiry.
    void releaseSilentStreams(uint32_t now);
    // Moves a jitter state out of the table; it is freed by another thread once no pull
    // can still be using its block. Under the lock.
    void retire(JitterMap::iterator state);
    // Frees retired states whose blocks are out of use, and surplus spare blocks. Under
    // the lock, never on the audio thread.
    void freeRetired();
    void shorten(JitterState& state);
    static void insert(JitterState& state, std::unique_ptr<PLAudioBuffer> block);

    const std::shared_ptr<const SessionLink> link;
    std::map<uint32_t, Worker> workers;
    // Workers released during the session, until their threads report the end.
    std::vector<std::unique_ptr<ReceiverWorkerThread>> releasing;
    JitterMap jitter;
    std::vector<std::pair<uint64_t, JitterMap::node_type>> retired;
    // Blocks the pulls have used up, for the decoders to fill again.
    std::vector<std::unique_ptr<PLAudioBuffer>> spareBlocks;
    uint64_t pulls = 0;
    int largestPullFrames = 0;
    int prebufferTarget = 0;
    int maxQueueLength = 0;
    bool anyStreamPlayed = false;
    PLCriticalSection lock;
    // Shared by all streams: paces the shortening under a lasting overflow.
    int overflowCountdown = 0;
    // Set by stopAll: from then on the end of the last worker deletes the Receiver.
    bool stopped = false;
    uint32_t lastSweepTick = 0;
    std::atomic<uint64_t> refusedMessages{0};
};
