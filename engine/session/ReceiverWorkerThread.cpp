#include "engine/session/ReceiverWorkerThread.h"

ReceiverWorkerThread::ReceiverWorkerThread(PLThreadObserver* observer, std::unique_ptr<Decoder> decoder,
                                           int typeCode)
    : PLThread(observer), decoder(std::move(decoder)), typeCode(typeCode)
{
}

ReceiverWorkerThread::~ReceiverWorkerThread() = default;

void ReceiverWorkerThread::enqueue(std::unique_ptr<PLBuffer> message)
{
    ScopedCriticalSection guard(&queueLock);
    if (queue.size() >= maxQueued)
        queue.erase(queue.begin());
    queue.push_back(std::move(message));
}

bool ReceiverWorkerThread::processQueue()
{
    ScopedCriticalSection guard(&queueLock);
    if (queue.empty())
        return false;
    for (const std::unique_ptr<PLBuffer>& m : queue)
    {
        if (decoder)
            decoder->decode(m->sequence, m->streamId, m->name, m->flagByte, m->flagWord, m->data.get(), m->length,
                            m->sourceType);
    }
    queue.clear();
    return true;
}

void ReceiverWorkerThread::run()
{
    while (keepRunning.load(std::memory_order_relaxed))
    {
        if (!processQueue())
            PLThread::sleep(1);
    }
}
