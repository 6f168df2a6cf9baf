#include "engine/session/SenderWorkerThread.h"

SenderWorkerThread::SenderWorkerThread(PLThreadObserver* observer, std::unique_ptr<Encoder> encoder)
    : PLThread(observer), encoder(std::move(encoder))
{
}

SenderWorkerThread::~SenderWorkerThread() = default;

void SenderWorkerThread::enqueue(std::unique_ptr<PLAudioBuffer> block)
{
    ScopedCriticalSection guard(&queueLock);
    if (queue.size() >= maxQueued)
        queue.erase(queue.begin());
    queue.push_back(std::move(block));
}

bool SenderWorkerThread::processQueue()
{
    ScopedCriticalSection guard(&queueLock);
    if (queue.empty())
        return false;
    for (const std::unique_ptr<PLAudioBuffer>& b : queue)
        encoder->encode(static_cast<uint32_t>(b->streamId), b->left.get(), b->right.get(),
                        static_cast<uint32_t>(b->sampleCount));
    queue.clear();
    return true;
}

void SenderWorkerThread::run()
{
    while (keepRunning.load(std::memory_order_relaxed))
    {
        if (!processQueue())
            PLThread::sleep(1);
    }
}
