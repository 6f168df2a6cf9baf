#include "engine/session/VideoRegistry.h"

#include <vector>

#include "engine/video/VideoReceiver.h"

VideoRegistry::VideoRegistry() = default;

VideoRegistry::~VideoRegistry() = default;

VideoReceiver* VideoRegistry::getReceiver(uint32_t streamId)
{
    ScopedCriticalSection guard(&lock);
    std::shared_ptr<VideoReceiver>& receiver = receivers[streamId];
    if (!receiver)
        receiver = std::make_shared<VideoReceiver>();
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
    for (const std::shared_ptr<VideoReceiver>& receiver : list)
        decoded = receiver->decodeNext() || decoded;
    return decoded;
}

void VideoRegistry::clear()
{
    std::map<uint32_t, std::shared_ptr<VideoReceiver>> cleared;
    ScopedCriticalSection guard(&lock);
    cleared.swap(receivers);
}
