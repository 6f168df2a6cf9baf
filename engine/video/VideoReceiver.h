#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <vpx/vpx_decoder.h>

#include "engine/core/PLBuffer.h"
#include "engine/core/PLCriticalSection.h"
#include "engine/core/StreamSource.h"
#include "engine/net/DatagramType.h"
#include "engine/session/StreamObserver.h"

class VideoReceiverObserver;
struct VideoCodecEntry;

// One received video message waiting to be decoded.
struct QueuedVideoFrame
{
    uint32_t sequence;
    uint32_t streamId;
    DatagramType typeCode;
    std::unique_ptr<PLBuffer> frame;
    // A frame of the stream before this one was lost: it shows only if it is a keyframe.
    bool afterLoss = false;
};

// One remote video stream: the network thread queues its complete messages, the
// VideoThread decodes them one at a time and hands the pictures to the observer. Only whole
// pictures are handed on: after any loss it knows of (a frame dropped from a full queue or
// lost on the way, a frame the decoder rejects or finds corrupt) the stream keeps its last
// whole picture until a keyframe has decoded, since the frames between predict from what
// was lost.
class VideoReceiver : public StreamObserver
{
public:
    // A decoder that falls behind loses its oldest frames rather than memory without end.
    static constexpr size_t maxQueuedFrames = 30;
    // Pixels a keyframe may claim: a full HD camera picture. The decoder allocates for
    // whatever a keyframe claims, so larger ones are dropped before it sees them.
    static constexpr uint32_t maxPicturePixels = 1920 * 1080;

    VideoReceiver();
    virtual ~VideoReceiver();

    VideoReceiver(const VideoReceiver&) = delete;
    VideoReceiver& operator=(const VideoReceiver&) = delete;

    // Network thread: a message of the stream was lost since the last one queued.
    void markLossBeforeNext();

    // Network thread: queues a copy of one complete video message.
    void packetReceived(uint32_t sequence, uint32_t streamId, const std::string& name, DatagramType typeCode,
                        uint8_t flagByte, uint16_t flagWord, const uint8_t* data, uint32_t length,
                        StreamSource sourceType) override;

    // VideoThread: decodes the oldest queued frame; true when a picture was decoded and
    // handed on. While a keyframe is awaited, the frames before it are released undecoded.
    bool decodeNext();

    // The decoder set-up of the constructor alone; true when the VP8 decoder is ready.
    bool initDecoder();

    void setObserver(VideoReceiverObserver* newObserver) { observer.store(newObserver); }
    VideoReceiverObserver* getObserver() const { return observer.load(); }

    size_t getQueuedFrameCount();
    // When the last frame of the stream arrived.
    uint32_t getLastFrameTick() const { return lastFrameTick.load(); }
    // Frames dropped unseen by the decoder: too large a picture, a full queue, or memory ran out.
    uint64_t getDroppedFrameCount() const { return droppedFrames.load(std::memory_order_relaxed); }

private:
    void releaseDecoder();
    // Network thread, under the lock: the next frame queued follows a loss.
    void dropped();

    // Set by the network thread while the VideoThread reads it.
    std::atomic<VideoReceiverObserver*> observer{nullptr};
    const VideoCodecEntry* decoderEntry = nullptr;
    vpx_codec_ctx_t codec{};
    bool codecInitialised = false;
    // The BGR picture handed to the observer, kept between pictures (VideoThread only): a
    // fresh megabyte per picture cost more than the decoding.
    std::vector<uint8_t> bgr;
    std::deque<std::unique_ptr<QueuedVideoFrame>> queue;
    // Guarded by lock: a loss happened after the last frame queued.
    bool lossPending = false;
    // VideoThread only: no whole picture can be made before the next keyframe.
    bool awaitingKeyframe = true;
    PLCriticalSection lock;
    std::atomic<uint32_t> lastFrameTick;
    std::atomic<uint64_t> droppedFrames{0};
};
