#pragma once
#include <juce_events/juce_events.h>

#include <condition_variable>
#include <mutex>

#include "engine/video/VideoReceiverObserver.h"

// The video observer the engine is given: it outlives every client and its VideoThread
// (never deleted), and passes decoded pictures, with the message manager locked, to the
// video wall that is connected. The engine may still hold it after a wall has gone, or
// while a stopped session winds down: once disconnect() has returned, no picture reaches
// that wall.
class VideoFeed : public VideoReceiverObserver
{
public:
    static VideoFeed* getInstance();

    // Message thread.
    void connect(VideoReceiverObserver* wall);
    // Message thread: returns once no call to the wall is in progress or can begin.
    void disconnect(VideoReceiverObserver* wall);

    // VideoThread: waits for the message manager unless a disconnect cuts the wait short.
    void videoFrameDecoded(uint32_t streamId, const uint8_t* pixels, int width, int height) override;

private:
    VideoFeed() = default;

    std::mutex mutex;
    std::condition_variable idle;
    VideoReceiverObserver* target = nullptr;
    int deliveries = 0;
    juce::MessageManager::Lock messageLock;
};
