/*
 * Looks up the receiver of a stream by id, making it on demand and retiring silent ones in the
 * same call, so no timer is needed. The map, the sweep tick and the drop total are shared under
 * one lock, while the observer is atomic and reaches a receiver at its next lookup. Decoding works
 * on a copied list, so a slow picture does not hold up lookups.
 */
#include "engine/session/VideoRegistry.h"

#include <vector>

#include "engine/video/VideoReceiver.h"
#include "platform/Platform.h"

namespace
{
// Silent streams are looked for at most this often.
constexpr uint32_t SweepIntervalMs = 1000;
}

VideoRegistry::VideoRegistry() = default;

VideoRegistry::~VideoRegistry() = default;

VideoReceiver* VideoRegistry::getReceiver(uint32_t streamId)
{
    const uint32_t now = Platform::tickCount();
    // Released receivers die here, after the lock, unless a decoding pass still holds them.
    std::vector<std::shared_ptr<VideoReceiver>> released;
    ScopedCriticalSection guard(&lock);
    // Unsigned subtraction keeps the elapsed time right when the tick counter wraps past zero.
    if (now - lastSweepTick >= SweepIntervalMs)
    {
        lastSweepTick = now;
        for (auto it = receivers.begin(); it != receivers.end();)
        {
            // The requested stream is spared however long it was silent, since the caller is about
            // to use its receiver.
            if (it->first != streamId && now - it->second->getLastFrameTick() >= SilentStreamMs)
            {
                // The count is carried over before the receiver goes, or its drops would vanish
                // from the total.
                droppedFrames += it->second->getDroppedFrameCount();
                released.push_back(std::move(it->second));
                it = receivers.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
    auto found = receivers.find(streamId);
    if (found == receivers.end())
    {
        if (receivers.size() >= MaxStreams)
        {
            auto quietest = receivers.begin();
            // Ages are compared rather than raw ticks, which would pick the wrong stream after a
            // wrap.
            for (auto it = receivers.begin(); it != receivers.end(); ++it)
                if (now - it->second->getLastFrameTick() > now - quietest->second->getLastFrameTick())
                    quietest = it;
            // With 32 streams and the quietest silent for 400 ms, the new stream is refused and
            // counted as one dropped frame; at 1200 ms it takes that place.
            if (now - quietest->second->getLastFrameTick() < ReplaceableAfterMs)
            {
                ++droppedFrames;
                return nullptr;
            }
            droppedFrames += quietest->second->getDroppedFrameCount();
            released.push_back(std::move(quietest->second));
            receivers.erase(quietest);
        }
        found = receivers.emplace(streamId, std::make_shared<VideoReceiver>()).first;
    }
    const std::shared_ptr<VideoReceiver>& receiver = found->second;
    VideoReceiverObserver* videoObserver = observer.load();
    if (receiver->getObserver() != videoObserver)
        receiver->setObserver(videoObserver);
    return receiver.get();
}

void VideoRegistry::setObserver(VideoReceiverObserver* videoObserver)
{
    observer.store(videoObserver);
}

bool VideoRegistry::decodeAll()
{
    std::vector<std::shared_ptr<VideoReceiver>> list;
    {
        ScopedCriticalSection guard(&lock);
        list.reserve(receivers.size());
        for (const auto& entry : receivers)
            list.push_back(entry.second);
    }
    // Decoding runs without the lock.
    bool decoded = false;
    // decodeNext stands left of the || so that every receiver gets its step even after one has
    // decoded.
    for (const std::shared_ptr<VideoReceiver>& receiver : list)
        decoded = receiver->decodeNext() || decoded;
    return decoded;
}

size_t VideoRegistry::getStreamCount()
{
    ScopedCriticalSection guard(&lock);
    return receivers.size();
}

uint64_t VideoRegistry::getDroppedFrameCount()
{
    ScopedCriticalSection guard(&lock);
    uint64_t count = droppedFrames;
    for (const auto& entry : receivers)
        count += entry.second->getDroppedFrameCount();
    return count;
}

void VideoRegistry::clear()
{
    // Declared before the guard, so it is destroyed after the unlock and receivers are not torn
    // down under the lock.
    std::map<uint32_t, std::shared_ptr<VideoReceiver>> cleared;
    ScopedCriticalSection guard(&lock);
    cleared.swap(receivers);
}
