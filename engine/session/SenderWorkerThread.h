#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/codec/Encoder.h"
#include "engine/core/PLCriticalSection.h"
#include "engine/core/PLThread.h"
#include "engine/core/WakeEvent.h"

// Encodes the blocks of one local stream, in the order they came, on its own thread, which
// each block wakes at once (processQueue drains the queue on a caller's thread instead).
//
// The blocks wait in slots allocated with the worker, so handing one over from the audio
// thread copies samples and moves an index under a lock held for nothing longer; encoding
// runs outside that lock.
class SenderWorkerThread : public PLThread
{
public:
    // Blocks kept waiting at most; when all slots are taken the oldest waiting block is
    // dropped, since the queue of a worker whose thread never started is not drained.
    static constexpr size_t maxQueued = 256;

    // framesPerSlot: the block size the slots are made for; a larger block enlarges its slot.
    SenderWorkerThread(PLThreadObserver* observer, std::unique_ptr<Encoder> encoder, int framesPerSlot);
    ~SenderWorkerThread() override;

    // False when the session's codec has no encoder: the stream's blocks are then dropped.
    bool hasEncoder() const { return encoder != nullptr; }
    // Copies the block into a slot and wakes the thread.
    void enqueue(int streamId, const float* left, const float* right, int sampleCount);
    // Encodes every queued block once; true when at least one was encoded.
    bool processQueue();
    // The run loop ends at its next pass; blocks still queued stay.
    void stop();
    // Blocks dropped because every slot was taken.
    uint64_t getDroppedBlocks() const { return dropped.load(std::memory_order_relaxed); }

protected:
    void run() override;

private:
    struct Slot
    {
        std::unique_ptr<float[]> left;
        std::unique_ptr<float[]> right;
        int capacity = 0;
        int sampleCount = 0;
        int streamId = 0;
    };

    bool takeQueued(int& slot);
    void releaseSlot(int slot);

    std::atomic<bool> keepRunning{true};
    std::unique_ptr<Encoder> encoder;
    std::vector<Slot> slots;
    // Free slot indices (a stack) and the waiting ones (a ring, oldest at head).
    std::vector<int> freeSlots;
    std::vector<int> queue;
    size_t head = 0;
    size_t queued = 0;
    // Guards freeSlots and the ring; held for a few index moves only.
    std::mutex queueLock;
    // Held while the queue is encoded, so the encoder is never used by two threads.
    PLCriticalSection codecLock;
    WakeEvent wake;
    std::atomic<uint64_t> dropped{0};
};
