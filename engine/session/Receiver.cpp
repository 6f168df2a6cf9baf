#include "engine/session/Receiver.h"

#include <algorithm>
#include <cstring>

#include "engine/core/LatencyProbe.h"
#include "engine/core/WorkerMap.h"
#include "engine/session/PellimoreClient.h"

Receiver::Receiver() = default;

Receiver::~Receiver() = default;

void Receiver::packetReceived(uint32_t sequence, uint32_t streamId, const std::string& name, DatagramType typeCode,
                              uint8_t flagByte, uint16_t flagWord, const uint8_t* data, uint32_t length,
                              StreamSource sourceType)
{
    const bool synchronous = PellimoreClient::getInstance()->isSynchronous();
    ReceiverWorkerThread* worker = nullptr;
    {
        ScopedCriticalSection guard(&lock);
        auto found = workers.find(streamId);
        if (found != workers.end())
            worker = found->second.thread.get();
    }
    if (!worker)
    {
        // Made and started outside the lock, which the audio thread's pull waits for; only
        // this thread adds workers.
        const int code = static_cast<int>(typeCode) & 0xff;
        auto thread = std::make_unique<ReceiverWorkerThread>(this, createDecoder(code, this), code);
        const bool started = !synchronous && thread->start();
        worker = thread.get();
        ScopedCriticalSection guard(&lock);
        workers.emplace(streamId, Worker{std::move(thread), started});
    }
    // The Receiver's lock is not held while a queue lock is taken.
    worker->enqueue(std::make_unique<PLBuffer>(static_cast<int32_t>(sequence), static_cast<int32_t>(streamId), name,
                                               flagByte, flagWord, data, length, sourceType));
    if (synchronous)
        worker->processQueue();
}

void Receiver::decoded(int32_t sequence, int32_t streamId, const std::string& name, uint8_t flagByte,
                       uint16_t flagWord, const float* left, const float* right, int32_t sampleCount,
                       StreamSource sourceType)
{
    auto block = std::make_unique<PLAudioBuffer>(sequence, streamId, name, flagByte, uint16_t(0), left, right,
                                                 sampleCount, sourceType);
    ScopedCriticalSection guard(&lock);
    std::unique_ptr<JitterState>& slot = jitter[static_cast<uint32_t>(streamId)];
    if (!slot)
    {
        slot = std::make_unique<JitterState>();
        slot->prebufferTarget = sourceType == StreamSource::Server ? prebufferTarget : 1;
        slot->playState = slot->prebufferTarget > 0 ? JitterPlayState::Buffering : JitterPlayState::Playing;
        slot->sourceType = sourceType;
    }
    else if (slot->playState != JitterPlayState::Playing &&
             static_cast<int>(slot->queue.size()) >= slot->prebufferTarget)
    {
        slot->playState = JitterPlayState::Playing;
    }
    JitterState& state = *slot;

    // maxQueueLength is widened with its sign and compared unsigned: a negative maximum
    // never shortens.
    if (static_cast<uint64_t>(state.queue.size()) > static_cast<uint64_t>(static_cast<int64_t>(maxQueueLength)))
    {
        if (overflowCountdown > 0)
            --overflowCountdown;
        else
            shorten(state);
    }
    const uint32_t seq = static_cast<uint32_t>(sequence);
    insert(state, std::move(block));
    LatencyProbe::mark(LatencyProbe::Decoded, seq);
    while (state.queue.size() > maxJitterBlocks)
        state.queue.pop_front();
}

// Three of the four newest blocks become two: R fades from b0 into the middle of b0 and b1,
// V from the middle of b1 and b2 into b2.
void Receiver::shorten(JitterState& state)
{
    std::deque<std::unique_ptr<PLAudioBuffer>>& queue = state.queue;
    if (queue.size() < 4)
        return;
    overflowCountdown = 2;
    std::unique_ptr<PLAudioBuffer> b3 = std::move(queue.back());
    queue.pop_back();
    std::unique_ptr<PLAudioBuffer> b2 = std::move(queue.back());
    queue.pop_back();
    std::unique_ptr<PLAudioBuffer> b1 = std::move(queue.back());
    queue.pop_back();
    std::unique_ptr<PLAudioBuffer> b0 = std::move(queue.back());
    queue.pop_back();

    // Blocks of one stream share a length in practice; never read past the shortest.
    const int n = std::min({b0->sampleCount, b1->sampleCount, b2->sampleCount});
    auto r = std::make_unique<PLAudioBuffer>(n, b0->streamId, b0->name, b0->sourceType);
    auto v = std::make_unique<PLAudioBuffer>(n, b0->streamId, b0->name, b0->sourceType);
    const float twoN = static_cast<float>(2 * n);
    const float* in0[2] = {b0->left.get(), b0->right.get()};
    const float* in1[2] = {b1->left.get(), b1->right.get()};
    const float* in2[2] = {b2->left.get(), b2->right.get()};
    float* outR[2] = {r->left.get(), r->right.get()};
    float* outV[2] = {v->left.get(), v->right.get()};
    for (int c = 0; c < 2; ++c)
    {
        for (int j = 0; j < n; ++j)
        {
            const float p = static_cast<float>(j) / twoN;
            outR[c][j] = in0[c][j] * (1.0f - p) + in1[c][j] * p;
            outV[c][j] = in2[c][j] * (0.5f + p) + in1[c][j] * (0.5f - p);
        }
    }
    r->sequence = b0->sequence;
    v->sequence = static_cast<int32_t>(static_cast<uint32_t>(b0->sequence) + 1);
    queue.push_back(std::move(r));
    queue.push_back(std::move(v));
    queue.push_back(std::move(b3));
}

void Receiver::insert(JitterState& state, std::unique_ptr<PLAudioBuffer> block)
{
    std::deque<std::unique_ptr<PLAudioBuffer>>& queue = state.queue;
    const uint32_t s = static_cast<uint32_t>(block->sequence);
    if (queue.empty() || s > static_cast<uint32_t>(queue.back()->sequence))
    {
        queue.push_back(std::move(block));
        return;
    }
    const uint32_t front = static_cast<uint32_t>(queue.front()->sequence);
    const uint32_t back = static_cast<uint32_t>(queue.back()->sequence);
    if (s == front - 1)
    {
        queue.push_front(std::move(block));
    }
    else if (s < front - 1)
    {
        // Too late: older than the block before the oldest queued one.
    }
    else if (s - front < back - s)
    {
        auto it = std::find_if(queue.begin(), queue.end(), [s](const std::unique_ptr<PLAudioBuffer>& b) {
            return static_cast<uint32_t>(b->sequence) > s;
        });
        queue.insert(it, std::move(block));
    }
    else
    {
        auto it = std::find_if(queue.rbegin(), queue.rend(), [s](const std::unique_ptr<PLAudioBuffer>& b) {
            return static_cast<uint32_t>(b->sequence) <= s;
        });
        queue.insert(it.base(), std::move(block));
    }
}

bool Receiver::pullAudio(int sampleCount, std::vector<PulledAudio>& result)
{
    if (PellimoreClient::getInstance()->getStopState() == ClientRunState::StopRequested)
        return false;
    const int n = sampleCount;
    ScopedCriticalSection guard(&lock);
    for (auto& entry : jitter)
    {
        JitterState& state = *entry.second;
        if (state.playState != JitterPlayState::Playing || state.queue.empty() || n < 1)
            continue;
        const PLAudioBuffer& first = *state.queue.front();
        auto out = std::make_unique<PLAudioBuffer>(n, first.streamId, first.name, first.sourceType);
        int filled = 0;
        while (!state.queue.empty() && filled < n)
        {
            PLAudioBuffer& block = *state.queue.front();
            LatencyProbe::mark(LatencyProbe::Pulled, static_cast<uint32_t>(block.sequence));
            const int t = std::min(block.sampleCount, n - filled);
            std::memcpy(out->left.get() + filled, block.left.get(), sizeof(float) * t);
            std::memcpy(out->right.get() + filled, block.right.get(), sizeof(float) * t);
            filled += t;
            if (block.sampleCount > t)
                block.removeLeadingSamples(t);
            else
                state.queue.pop_front();
        }
        result.push_back(PulledAudio{std::move(out), static_cast<int>(state.queue.size())});
    }
    return true;
}

void Receiver::setLatency(int target, int maximum, bool flush)
{
    ScopedCriticalSection guard(&lock);
    if (target != prebufferTarget || flush)
    {
        prebufferTarget = target;
        for (auto& entry : jitter)
        {
            JitterState& state = *entry.second;
            const bool fromServer = state.sourceType == StreamSource::Server;
            if (fromServer || flush)
                state.queue.clear();
            if (fromServer)
            {
                state.prebufferTarget = target;
                if (target > 0 || flush)
                    state.playState = JitterPlayState::Rebuffering;
            }
        }
    }
    if (maximum != maxQueueLength)
        maxQueueLength = maximum;
}

void Receiver::removeStream(uint32_t streamId)
{
    ScopedCriticalSection guard(&lock);
    jitter.erase(streamId);
}

int Receiver::getPlayState()
{
    ScopedCriticalSection guard(&lock);
    for (const auto& entry : jitter)
        if (entry.second->playState == JitterPlayState::Playing)
            return 2;
    return 1;
}

void Receiver::stopAll()
{
    bool last;
    {
        ScopedCriticalSection guard(&lock);
        last = stopWorkers(workers);
    }
    // Otherwise the last worker to end deletes the Receiver.
    if (last)
        delete this;
}

void Receiver::threadFinished(PLThread* thread)
{
    bool last;
    {
        ScopedCriticalSection guard(&lock);
        last = releaseWorker(workers, thread);
    }
    if (last)
        delete this;
}
