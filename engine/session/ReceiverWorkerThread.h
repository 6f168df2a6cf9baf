#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/codec/Decoder.h"
#include "engine/core/PLBuffer.h"
#include "engine/core/PLCriticalSection.h"
#include "engine/core/PLThread.h"
#include "engine/core/WakeEvent.h"

// Decodes the messages of one remote stream, in the order they came, on its own thread
// (or on the caller's, through processQueue, when the session runs synchronously). The
// queue is handed over under a short lock; decoding runs outside it.
class ReceiverWorkerThread : public PLThread
{
public:
    // Messages kept waiting at most; beyond it the oldest is dropped, since the queue of a
    // worker whose thread never started is not drained.
    static constexpr size_t maxQueued = 256;

    ReceiverWorkerThread(PLThreadObserver* observer, std::unique_ptr<Decoder> decoder, int typeCode);
    ~ReceiverWorkerThread() override;

    // Queues the message and wakes the thread.
    void enqueue(std::unique_ptr<PLBuffer> message);
    // Decodes every queued message once; true when at least one was decoded.
    bool processQueue();
    // The run loop ends at its next pass.
    void stop();
    int getTypeCode() const { return typeCode; }

protected:
    void run() override;

private:
    std::atomic<bool> keepRunning{true};
    std::unique_ptr<Decoder> decoder;
    int typeCode;
    std::vector<std::unique_ptr<PLBuffer>> queue;
    // The messages being decoded, taken from the queue in one swap.
    std::vector<std::unique_ptr<PLBuffer>> batch;
    // Guards queue; held only to add a message or swap the queue out.
    PLCriticalSection queueLock;
    // Held while messages are decoded, so the decoder is never used by two threads.
    PLCriticalSection codecLock;
    WakeEvent wake;
};
