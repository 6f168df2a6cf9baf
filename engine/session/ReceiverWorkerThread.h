#pragma once
#include <atomic>
#include <memory>
#include <vector>

#include "engine/codec/Decoder.h"
#include "engine/core/PLBuffer.h"
#include "engine/core/PLCriticalSection.h"
#include "engine/core/PLThread.h"

// Decodes the messages of one remote stream, in the order they came, on its own thread
// (or on the caller's, through processQueue, when the session runs synchronously).
class ReceiverWorkerThread : public PLThread
{
public:
    // Messages kept waiting at most; beyond it the oldest is dropped, since the queue of a
    // worker whose thread never started is not drained.
    static constexpr size_t maxQueued = 256;

    ReceiverWorkerThread(PLThreadObserver* observer, std::unique_ptr<Decoder> decoder, int typeCode);
    ~ReceiverWorkerThread() override;

    void enqueue(std::unique_ptr<PLBuffer> message);
    // Decodes every queued message once; true when at least one was decoded.
    bool processQueue();
    // The run loop ends at its next pass.
    void stop() { keepRunning.store(false, std::memory_order_relaxed); }
    int getTypeCode() const { return typeCode; }

protected:
    void run() override;

private:
    std::atomic<bool> keepRunning{true};
    std::unique_ptr<Decoder> decoder;
    int typeCode;
    std::vector<std::unique_ptr<PLBuffer>> queue;
    // Held while the queue is decoded, so the decoder is never used by two threads.
    PLCriticalSection queueLock;
};
