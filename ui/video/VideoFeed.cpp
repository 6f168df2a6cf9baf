#include "ui/video/VideoFeed.h"

VideoFeed* VideoFeed::getInstance()
{
    static VideoFeed* const instance = new VideoFeed();
    return instance;
}

void VideoFeed::connect(VideoReceiverObserver* wall)
{
    std::lock_guard<std::mutex> guard(mutex);
    target = wall;
}

void VideoFeed::disconnect(VideoReceiverObserver* wall)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (target != wall)
        return;
    target = nullptr;
    // A delivery waiting for the message manager would wait for this thread, which waits
    // for it: the wait is cut short instead.
    messageLock.abort();
    idle.wait(lock, [this] { return deliveries == 0; });
}

void VideoFeed::videoFrameDecoded(uint32_t streamId, const uint8_t* pixels, int width, int height)
{
    VideoReceiverObserver* wall = nullptr;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (target == nullptr)
            return;
        wall = target;
        ++deliveries;
    }
    if (messageLock.tryEnter())
    {
        // Holding the message manager, the message thread cannot be disconnecting meanwhile.
        wall->videoFrameDecoded(streamId, pixels, width, height);
        messageLock.exit();
    }
    {
        std::lock_guard<std::mutex> guard(mutex);
        --deliveries;
    }
    idle.notify_all();
}
