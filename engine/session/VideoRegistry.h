#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "engine/core/PLCriticalSection.h"

class VideoReceiver;
class VideoReceiverObserver;

// One VideoReceiver per remote video stream, and where their decoded pictures go. A stream
// that went silent loses its receiver and decoder, and the streams decoded at once have a
// ceiling.
class VideoRegistry
{
public:
    // Video streams decoded at once: a video wall shows a few dozen pictures at most.
    static constexpr size_t MaxStreams = 32;
    // A stream silent this long is released, as the mixer lets a silent channel expire.
    static constexpr uint32_t SilentStreamMs = 7000;
    // With the ceiling reached, a new stream takes the place of one silent this long.
    static constexpr uint32_t ReplaceableAfterMs = 1000;

    VideoRegistry();
    ~VideoRegistry();

    // The stream's receiver, made on first use; it is given the current observer. Null
    // when the ceiling is reached and no stream has been silent long enough to give way.
    // Valid until the next call: only the caller's thread releases receivers.
    VideoReceiver* getReceiver(uint32_t streamId);
    void setObserver(VideoReceiverObserver* videoObserver);
    // One decode step on every receiver, in ascending stream id order; true when any
    // decoded a picture.
    bool decodeAll();
    void clear();

    size_t getStreamCount();
    // Frames dropped: refused streams, and what the receivers dropped themselves.
    uint64_t getDroppedFrameCount();

private:
    void releaseSilent(uint32_t now);

    PLCriticalSection lock;
    // Shared so that a decoding pass keeps its receivers while the registry lets them go.
    std::map<uint32_t, std::shared_ptr<VideoReceiver>> receivers;
    std::atomic<VideoReceiverObserver*> observer{nullptr};
    uint32_t lastSweepTick = 0;
    // Frames refused or dropped by receivers already released.
    uint64_t droppedFrames = 0;
};
