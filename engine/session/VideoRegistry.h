#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "engine/core/PLCriticalSection.h"

class VideoReceiver;
class VideoReceiverObserver;

// One VideoReceiver per remote video stream, and where their decoded pictures go.
class VideoRegistry
{
public:
    VideoRegistry();
    ~VideoRegistry();

    // The stream's receiver, made on first use; it is given the current observer.
    VideoReceiver* getReceiver(uint32_t streamId);
    void setObserver(VideoReceiverObserver* videoObserver);
    // One decode step on every receiver, in ascending stream id order; true when any
    // decoded a picture.
    bool decodeAll();
    void clear();

private:
    PLCriticalSection lock;
    // Shared so that a decoding pass keeps its receivers while the registry lets them go.
    std::map<uint32_t, std::shared_ptr<VideoReceiver>> receivers;
    std::atomic<VideoReceiverObserver*> observer{nullptr};
};
