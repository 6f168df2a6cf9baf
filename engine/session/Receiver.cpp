#include "engine/session/Receiver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/codec/CodecFactory.h"
#include "engine/core/LatencyProbe.h"
#include "engine/core/WorkerMap.h"
#include "engine/mixer/AudioMixer.h"
#include "platform/Platform.h"

namespace
{
// Used-up blocks kept for the decoders; more are freed by them, off the audio thread.
constexpr size_t maxSpareBlocks = 256;
// Jitter states retired but not yet freed that fit without allocating on the audio thread.
constexpr size_t retiredRoom = 64;
// How often silent streams are looked for, at most.
constexpr uint32_t sweepIntervalMs = 1000;

// Any sender can put NaN or infinities on the wire (raw PCM carries floats as they are); the
// mix and its limiter measure finite samples only, so such a sample becomes silence here.
void silenceNonFinite(float* samples, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i]))
            samples[i] = 0.0f;
}
}

Receiver::Receiver(std::shared_ptr<const SessionLink> link) : link(std::move(link))
{
    spareBlocks.reserve(maxSpareBlocks);
    retired.reserve(retiredRoom);
}

Receiver::~Receiver() = default;

bool Receiver::admitStream(uint32_t now)
{
    uint32_t quietest = 0;
    uint32_t longestSilence = 0;
    {
        ScopedCriticalSection guard(&lock);
        if (workers.size() < maxDecodedStreams)
            return true;
        for (const auto& entry : workers)
        {
            const uint32_t silence = now - entry.second.lastMessageTick;
            if (silence >= longestSilence)
            {
                longestSilence = silence;
                quietest = entry.first;
            }
        }
    }
    // A stream heard within the last moments is playing: it keeps its place.
    if (longestSilence < replaceableAfterMs)
        return false;
    releaseStream(quietest);
    return true;
}

void Receiver::releaseStream(uint32_t streamId)
{
    std::unique_ptr<ReceiverWorkerThread> unstarted;
    {
        ScopedCriticalSection guard(&lock);
        auto found = workers.find(streamId);
        if (found == workers.end())
            return;
        Worker& worker = found->second;
        worker.thread->stop();
        // A thread reports its end and is deleted then; a worker without one is deleted here,
        // on the thread that decodes for it.
        if (worker.started)
            releasing.push_back(std::move(worker.thread));
        else
            unstarted = std::move(worker.thread);
        workers.erase(found);
        auto state = jitter.find(streamId);
        if (state != jitter.end())
            retire(state);
    }
}

void Receiver::releaseSilentStreams(uint32_t now)
{
    std::vector<uint32_t> silent;
    {
        ScopedCriticalSection guard(&lock);
        for (const auto& entry : workers)
            if (now - entry.second.lastMessageTick > uint32_t(AudioMixer::expiryMs))
                silent.push_back(entry.first);
    }
    for (uint32_t streamId : silent)
        releaseStream(streamId);
}

void Receiver::retire(JitterMap::iterator state)
{
    retired.emplace_back(pulls, jitter.extract(state));
}

void Receiver::freeRetired()
{
    // A block handed out by a pull is in use until the next pull starts.
    retired.erase(std::remove_if(retired.begin(), retired.end(),
                                 [this](const std::pair<uint64_t, JitterMap::node_type>& r) { return r.first < pulls; }),
                  retired.end());
    while (spareBlocks.size() > maxSpareBlocks / 2)
        spareBlocks.pop_back();
}

void Receiver::packetReceived(uint32_t sequence, uint32_t streamId, const std::string& name, DatagramType typeCode,
                              uint8_t flagByte, uint16_t flagWord, const uint8_t* data, uint32_t length,
                              StreamSource sourceType)
{
    const bool synchronous = link->isSynchronous();
    const uint32_t now = Platform::tickCount();
    if (now - lastSweepTick >= sweepIntervalMs)
    {
        lastSweepTick = now;
        releaseSilentStreams(now);
    }
    ReceiverWorkerThread* worker = nullptr;
    {
        ScopedCriticalSection guard(&lock);
        freeRetired();
        auto found = workers.find(streamId);
        if (found != workers.end())
        {
            found->second.lastMessageTick = now;
            worker = found->second.thread.get();
        }
    }
    if (!worker)
    {
        if (!admitStream(now))
        {
            refusedMessages.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        // Made and started outside the lock, which the audio thread's pull waits for; only
        // this thread adds workers.
        const int code = static_cast<int>(typeCode) & 0xff;
        auto thread = std::make_unique<ReceiverWorkerThread>(this, createDecoder(code, this), code);
        const bool started = !synchronous && thread->start();
        worker = thread.get();
        ScopedCriticalSection guard(&lock);
        workers.emplace(streamId, Worker{std::move(thread), started, now});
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
    (void)flagWord;  // a queued block carries flag word 0
    ScopedCriticalSection guard(&lock);
    freeRetired();
    std::unique_ptr<PLAudioBuffer> block;
    if (!spareBlocks.empty())
    {
        block = std::move(spareBlocks.back());
        spareBlocks.pop_back();
    }
    else
    {
        block = std::make_unique<PLAudioBuffer>(0);
    }
    block->sequence = sequence;
    block->streamId = streamId;
    block->name = name;
    block->flagByte = flagByte;
    block->flagWord = 0;
    block->setChannels(left, right, sampleCount);
    silenceNonFinite(block->left.get(), block->sampleCount);
    silenceNonFinite(block->right.get(), block->sampleCount);
    block->sourceType = sourceType;

    std::unique_ptr<JitterState>& slot = jitter[static_cast<uint32_t>(streamId)];
    if (!slot)
    {
        slot = std::make_unique<JitterState>();
        slot->prebufferTarget = sourceType == StreamSource::Server ? prebufferTarget : 1;
        slot->playState = slot->prebufferTarget > 0 ? JitterPlayState::Buffering : JitterPlayState::Playing;
        slot->sourceType = sourceType;
        // Room for the longest queue (plus the blocks an insertion and a shortening add)
        // and an output block for the pulls, made here rather than on the audio thread.
        slot->queue.reserve(maxJitterBlocks + 4);
        // Resampled pulls vary by a frame or two from block to block: a little room above the
        // largest one keeps later pulls from growing the block on the audio thread.
        slot->output = std::make_unique<PLAudioBuffer>(std::max({sampleCount, largestPullFrames + 4, 1}));
        slot->output->name.reserve(32);
    }
    else if (slot->playState != JitterPlayState::Playing &&
             static_cast<int>(slot->queue.size()) >= slot->prebufferTarget)
    {
        slot->playState = JitterPlayState::Playing;
    }
    JitterState& state = *slot;
    if (state.playState == JitterPlayState::Playing)
        anyStreamPlayed = true;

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
    if (state.queue.size() > maxJitterBlocks)
        state.queue.erase(state.queue.begin(), state.queue.end() - maxJitterBlocks);
}

// Three of the four newest blocks become two: R fades from b0 into the middle of b0 and b1,
// V from the middle of b1 and b2 into b2.
void Receiver::shorten(JitterState& state)
{
    std::vector<std::unique_ptr<PLAudioBuffer>>& queue = state.queue;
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
    std::vector<std::unique_ptr<PLAudioBuffer>>& queue = state.queue;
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
        queue.insert(queue.begin(), std::move(block));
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
    if (link->getStopState() == ClientRunState::StopRequested)
        return false;
    const int n = sampleCount;
    ScopedCriticalSection guard(&lock);
    ++pulls;
    largestPullFrames = std::max(largestPullFrames, n);
    for (auto& entry : jitter)
    {
        JitterState& state = *entry.second;
        if (state.playState != JitterPlayState::Playing || state.queue.empty() || n < 1)
            continue;
        const PLAudioBuffer& first = *state.queue.front();
        PLAudioBuffer& out = *state.output;
        out.streamId = first.streamId;
        out.name = first.name;
        out.sourceType = first.sourceType;
        out.allocateChannels(n);
        int filled = 0;
        size_t used = 0;
        while (used < state.queue.size() && filled < n)
        {
            PLAudioBuffer& block = *state.queue[used];
            LatencyProbe::mark(LatencyProbe::Pulled, static_cast<uint32_t>(block.sequence));
            const int t = std::min(block.sampleCount, n - filled);
            std::memcpy(out.left.get() + filled, block.left.get(), sizeof(float) * t);
            std::memcpy(out.right.get() + filled, block.right.get(), sizeof(float) * t);
            filled += t;
            if (block.sampleCount > t)
            {
                block.removeLeadingSamples(t);
                break;
            }
            ++used;
        }
        // Used-up blocks go to the decoders; past the spares' room they are dropped here.
        for (size_t i = 0; i < used; ++i)
            if (spareBlocks.size() < spareBlocks.capacity())
                spareBlocks.push_back(std::move(state.queue[i]));
        state.queue.erase(state.queue.begin(), state.queue.begin() + static_cast<std::ptrdiff_t>(used));
        result.push_back(PulledAudio{&out, static_cast<int>(state.queue.size())});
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
    auto found = jitter.find(streamId);
    if (found != jitter.end())
        retire(found);
}

int Receiver::getPlayState()
{
    ScopedCriticalSection guard(&lock);
    for (const auto& entry : jitter)
        if (entry.second->playState == JitterPlayState::Playing)
            return 2;
    return 1;
}

bool Receiver::hasPlayed()
{
    ScopedCriticalSection guard(&lock);
    return anyStreamPlayed;
}

size_t Receiver::getDecodedStreamCount()
{
    ScopedCriticalSection guard(&lock);
    return workers.size();
}

void Receiver::stopAll()
{
    bool last;
    {
        ScopedCriticalSection guard(&lock);
        stopped = true;
        last = stopWorkers(workers) && releasing.empty();
    }
    // Otherwise the last worker to end deletes the Receiver.
    if (last)
        delete this;
}

void Receiver::threadFinished(PLThread* thread)
{
    bool last;
    std::unique_ptr<ReceiverWorkerThread> ended;
    {
        ScopedCriticalSection guard(&lock);
        releaseWorker(workers, thread);
        auto it = std::find_if(releasing.begin(), releasing.end(),
                               [thread](const std::unique_ptr<ReceiverWorkerThread>& w) { return w.get() == thread; });
        if (it != releasing.end())
        {
            ended = std::move(*it);
            releasing.erase(it);
        }
        last = stopped && workers.empty() && releasing.empty();
    }
    ended.reset();
    if (last)
        delete this;
}
