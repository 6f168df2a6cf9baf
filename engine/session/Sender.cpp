#include "engine/session/Sender.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>

#include "engine/codec/CodecFactory.h"
#include "engine/core/LatencyProbe.h"
#include "engine/core/WorkerMap.h"
#include "engine/mixer/AudioMixer.h"

Sender::Sender(std::shared_ptr<SessionLink> link) : link(std::move(link)) {}

Sender::~Sender() = default;

Sender::WorkerMap::node_type Sender::makeWorker()
{
    int blockSize;
    {
        ScopedCriticalSection guard(&lock);
        blockSize = samplesPerBuffer;
    }
    const SessionSettings& settings = link->getSettings();
    std::unique_ptr<Encoder> encoder =
        createEncoder(settings.codec, this, blockSize, settings.sampleRate, settings.bitDepth);
    auto thread = std::make_unique<SenderWorkerThread>(this, std::move(encoder), blockSize);
    // Counted before the start: the thread reports its end from then on.
    bool started = false;
    if (thread->hasEncoder())
    {
        liveThreads.fetch_add(1);
        started = thread->start();
        if (!started)
            liveThreads.fetch_sub(1);
    }
    WorkerMap made;
    made.emplace(0, Worker{std::move(thread), started});
    return made.extract(made.begin());
}

void Sender::dropReadyWorkers()
{
    for (WorkerMap::node_type& node : ready)
    {
        Worker& worker = node.mapped();
        worker.thread->stop();
        if (worker.started)
            retiring.push_back(std::move(worker));
    }
    ready.clear();
}

void Sender::setSamplesPerBuffer(int n)
{
    {
        ScopedCriticalSection guard(&lock);
        samplesPerBuffer = n;
        dropReadyWorkers();
    }
    readyWanted.store(true);
    prepareWorkers();
}

void Sender::prepareWorkers()
{
    if (!readyWanted.exchange(false))
        return;
    for (;;)
    {
        int blockSize;
        {
            ScopedCriticalSection guard(&lock);
            if (ready.size() >= readyWorkers)
                return;
            blockSize = samplesPerBuffer;
        }
        // Made without the lock, which the audio thread's send takes.
        WorkerMap::node_type node = makeWorker();
        ScopedCriticalSection guard(&lock);
        // A codec without an encoder gets no ready workers: its streams send nothing.
        const bool usable = !stopped && node.mapped().thread->hasEncoder() && blockSize == samplesPerBuffer;
        if (!usable || ready.size() >= readyWorkers)
        {
            node.mapped().thread->stop();
            if (node.mapped().started)
                retiring.push_back(std::move(node.mapped()));
            return;
        }
        ready.push_back(std::move(node));
    }
}

void Sender::send(int streamId, const float* left, const float* right, int sampleCount)
{
    LatencyProbe::mark(LatencyProbe::Sent, static_cast<uint32_t>(streamId));
    ScopedCriticalSection guard(&lock);
    auto found = workers.find(streamId);
    if (found == workers.end())
    {
        WorkerMap::node_type node;
        if (!ready.empty())
        {
            node = std::move(ready.back());
            ready.pop_back();
            // The network thread makes another; it may be waiting for datagrams.
            readyWanted.store(true);
            link->getNetworkWake().signal();
        }
        else
        {
            // None made ahead (a burst of new streams, or no block size set yet): made here.
            node = makeWorker();
        }
        node.key() = streamId;
        found = workers.insert(std::move(node)).position;
    }
    Worker& worker = found->second;
    // A codec without an encoder: nothing could ever take the block.
    if (!worker.thread->hasEncoder())
        return;
    worker.thread->enqueue(streamId, left, right, sampleCount);
}

void Sender::encoded(uint32_t streamId, const uint8_t* data, uint32_t length, uint32_t sampleCount)
{
    if (length == 0)
        return;
    // The header keeps at most 20 bytes of the name; a fixed buffer spares an allocation.
    char name[64] = "Unknown";
    {
        std::shared_ptr<AudioMixer> mixer = AudioMixer::getInstance();
        ScopedCriticalSection guard(&mixer->getLock());
        if (Channel* channel = mixer->getChannel(streamId))
        {
            const size_t n = std::min(channel->label.size(), sizeof name - 1);
            std::memcpy(name, channel->label.data(), n);
            name[n] = '\0';
        }
    }
    link->getDatagrams().sendToServer(data, length, streamId, name,
                                      static_cast<uint8_t>(link->getSettings().codec & 0xff));
}

void Sender::stopAll()
{
    bool last;
    bool waiting;
    {
        ScopedCriticalSection guard(&lock);
        stopped = true;
        dropReadyWorkers();
        stopWorkers(workers);
        // A synchronous session's Sender is gone when stopAll returns, as it was when the
        // caller of send encoded: its workers, woken by the stop, end within moments.
        waiting = link->isSynchronous() && liveThreads.load() > 0;
        stopWaiting = waiting;
        last = workers.empty() && retiring.empty();
    }
    if (waiting)
    {
        while (liveThreads.load(std::memory_order_acquire) > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        delete this;
        return;
    }
    // Otherwise the last worker to end deletes the Sender.
    if (last)
        delete this;
}

void Sender::threadFinished(PLThread* thread)
{
    bool last;
    bool waited;
    std::unique_ptr<SenderWorkerThread> ended;
    {
        ScopedCriticalSection guard(&lock);
        releaseWorker(workers, thread);
        auto it = std::find_if(retiring.begin(), retiring.end(),
                               [thread](const Worker& w) { return w.thread.get() == thread; });
        if (it != retiring.end())
        {
            ended = std::move(it->thread);
            retiring.erase(it);
        }
        waited = stopWaiting;
        if (!waited)
            liveThreads.fetch_sub(1);
        last = stopped && !waited && workers.empty() && retiring.empty();
    }
    ended.reset();
    // The last touch of the Sender: a stopAll waiting for its workers deletes it from here on.
    if (waited)
        liveThreads.fetch_sub(1, std::memory_order_release);
    else if (last)
        delete this;
}
