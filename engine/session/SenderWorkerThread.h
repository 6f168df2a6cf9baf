#pragma once
#include <atomic>
#include <memory>
#include <vector>

#include "engine/codec/Encoder.h"
#include "engine/core/PLAudioBuffer.h"
#include "engine/core/PLCriticalSection.h"
#include "engine/core/PLThread.h"

// Encodes the blocks of one local stream, in the order they came, on its own thread (or on
// the caller's, through processQueue, when the session runs synchronously).
class SenderWorkerThread : public PLThread
{
public:
    // Blocks kept waiting at most; beyond it the oldest is dropped, since the queue of a
    // worker whose thread never started is not drained.
    static constexpr size_t maxQueued = 256;

    SenderWorkerThread(PLThreadObserver* observer, std::unique_ptr<Encoder> encoder);
    ~SenderWorkerThread() override;

    // False when the session's codec has no encoder: the stream's blocks are then dropped.
    bool hasEncoder() const { return encoder != nullptr; }
    void enqueue(std::unique_ptr<PLAudioBuffer> block);
    // Encodes every queued block once; true when at least one was encoded.
    bool processQueue();
    // The run loop ends at its next pass; blocks still queued stay.
    void stop() { keepRunning.store(false, std::memory_order_relaxed); }

protected:
    void run() override;

private:
    std::atomic<bool> keepRunning{true};
    std::unique_ptr<Encoder> encoder;
    std::vector<std::unique_ptr<PLAudioBuffer>> queue;
    // Held while the queue is encoded, so the encoder is never used by two threads.
    PLCriticalSection queueLock;
};
