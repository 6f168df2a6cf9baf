/*
 * Takes audio blocks from a caller and encodes them in order on the worker's own thread. Blocks
 * travel in preallocated slots whose indexes move from the free list to a ring queue and back, so
 * a block that fits its slot is queued without allocating. One lock guards the lists briefly,
 * another is held while encoding, so enqueue does not wait for the encoder.
 */
#include "engine/session/SenderWorkerThread.h"

#include <algorithm>

SenderWorkerThread::SenderWorkerThread(PLThreadObserver* observer, std::unique_ptr<Encoder> encoder,
                                       int framesPerSlot)
    : PLThread(observer), encoder(std::move(encoder)), slots(maxQueued), queue(maxQueued)
{
    // At least one frame, as Sender passes -1 until a block size is set.
    const int frames = std::max(framesPerSlot, 1);
    freeSlots.reserve(maxQueued);
    for (size_t i = 0; i < maxQueued; ++i)
    {
        slots[i].left = std::make_unique<float[]>(size_t(frames));
        slots[i].right = std::make_unique<float[]>(size_t(frames));
        slots[i].capacity = frames;
        freeSlots.push_back(int(maxQueued - 1 - i));
    }
}

SenderWorkerThread::~SenderWorkerThread() = default;

void SenderWorkerThread::enqueue(int streamId, const float* left, const float* right, int sampleCount)
{
    int index;
    {
        std::lock_guard<std::mutex> guard(queueLock);
        if (!freeSlots.empty())
        {
            index = freeSlots.back();
            freeSlots.pop_back();
        }
        else
        {
            // With no slot free, the oldest waiting block is given up for the new one. A slot
            // being encoded is in neither list, so it is not overwritten.
            index = queue[head];
            head = (head + 1) % maxQueued;
            --queued;
            dropped.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // The slot is this caller's alone until it is queued.
    Slot& slot = slots[size_t(index)];
    const int count = std::max(sampleCount, 0);
    if (count > slot.capacity)
    {
        slot.left = std::make_unique<float[]>(size_t(count));
        slot.right = std::make_unique<float[]>(size_t(count));
        slot.capacity = count;
    }
    std::copy(left, left + count, slot.left.get());
    std::copy(right, right + count, slot.right.get());
    slot.sampleCount = count;
    slot.streamId = streamId;
    {
        std::lock_guard<std::mutex> guard(queueLock);
        // The ring's end wraps: with room for 8, head 6 and 3 queued, the index goes to place 1.
        queue[(head + queued) % maxQueued] = index;
        ++queued;
    }
    wake.signal();
}

bool SenderWorkerThread::takeQueued(int& slot)
{
    std::lock_guard<std::mutex> guard(queueLock);
    if (queued == 0)
        return false;
    slot = queue[head];
    head = (head + 1) % maxQueued;
    --queued;
    return true;
}

void SenderWorkerThread::releaseSlot(int slot)
{
    std::lock_guard<std::mutex> guard(queueLock);
    freeSlots.push_back(slot);
}

bool SenderWorkerThread::processQueue()
{
    ScopedCriticalSection guard(&codecLock);
    bool any = false;
    int index;
    while (takeQueued(index))
    {
        const Slot& slot = slots[size_t(index)];
        encoder->encode(static_cast<uint32_t>(slot.streamId), slot.left.get(), slot.right.get(),
                        static_cast<uint32_t>(slot.sampleCount));
        // Given back only after encode returns, since the encoder reads the slot's buffers in
        // place.
        releaseSlot(index);
        any = true;
    }
    return any;
}

void SenderWorkerThread::stop()
{
    keepRunning.store(false, std::memory_order_relaxed);
    // Signalled after the flag is cleared, so that a sleeping thread wakes and looks at it.
    wake.signal();
}

void SenderWorkerThread::run()
{
    while (keepRunning.load(std::memory_order_relaxed))
    {
        // Sleeps only after a pass that found nothing; otherwise the flag and queue are looked at
        // again first.
        if (!processQueue())
            wake.wait(-1);
    }
}
