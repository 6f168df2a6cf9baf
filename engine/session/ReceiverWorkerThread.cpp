/*
 * Holds one stream's messages until they are decoded in arrival order, either by the loop in run
 * or by a direct call to processQueue.
 */
#include "engine/session/ReceiverWorkerThread.h"

ReceiverWorkerThread::ReceiverWorkerThread(PLThreadObserver* observer, std::unique_ptr<Decoder> decoder,
                                           int typeCode)
    : PLThread(observer), decoder(std::move(decoder)), typeCode(typeCode)
{
}

ReceiverWorkerThread::~ReceiverWorkerThread() = default;

void ReceiverWorkerThread::enqueue(std::unique_ptr<PLBuffer> message)
{
    {
        ScopedCriticalSection guard(&queueLock);
        // At the limit the oldest message gives way to the newest.
        if (queue.size() >= maxQueued)
            queue.erase(queue.begin());
        queue.push_back(std::move(message));
    }
    wake.signal();
}

bool ReceiverWorkerThread::processQueue()
{
    // Held for the whole batch, so batches never overlap in the decoder; queueLock covers just the
    // swap, so enqueue need not wait for decoding.
    ScopedCriticalSection decoding(&codecLock);
    {
        ScopedCriticalSection guard(&queueLock);
        batch.swap(queue);
    }
    if (batch.empty())
        return false;
    for (const std::unique_ptr<PLBuffer>& m : batch)
    {
        if (decoder)
            decoder->decode(m->sequence, m->streamId, m->name, m->flagByte, m->flagWord, m->data.get(), m->length,
                            m->sourceType);
    }
    batch.clear();
    return true;
}

void ReceiverWorkerThread::stop()
{
    // A batch already being decoded is finished; messages still queued then stay undecoded by run.
    keepRunning.store(false, std::memory_order_relaxed);
    wake.signal();
}

void ReceiverWorkerThread::run()
{
    while (keepRunning.load(std::memory_order_relaxed))
    {
        if (!processQueue())
            wake.wait(-1);
    }
}
