#include "engine/video/VideoReceiver.h"

#include <cstdio>
#include <new>
#include <vector>

#include <vpx/vp8dx.h>

#include "engine/video/VideoCodecEntry.h"
#include "engine/video/VideoConversion.h"
#include "engine/video/VideoReceiverObserver.h"
#include "platform/Platform.h"

namespace
{
// A VP8 keyframe: a clear first bit in the 3-byte frame tag, then the start code.
bool isKeyframe(const uint8_t* data, uint32_t length)
{
    return length >= 10 && (data[0] & 1) == 0 && data[3] == 0x9d && data[4] == 0x01 && data[5] == 0x2a;
}

// A VP8 keyframe names its picture size in bytes 6 to 9, behind the frame tag and the start
// code; other frames keep the size of the last keyframe.
bool pictureSizeAllowed(const uint8_t* data, uint32_t length)
{
    if (!isKeyframe(data, length))
        return true;
    const uint32_t width = (data[6] | uint32_t(data[7]) << 8) & 0x3fff;
    const uint32_t height = (data[8] | uint32_t(data[9]) << 8) & 0x3fff;
    return width * height <= VideoReceiver::maxPicturePixels;
}
}

VideoReceiver::VideoReceiver() : lastFrameTick(Platform::tickCount())
{
    initDecoder();
}

VideoReceiver::~VideoReceiver()
{
    releaseDecoder();
}

void VideoReceiver::releaseDecoder()
{
    if (codecInitialised)
        vpx_codec_destroy(&codec);
    codecInitialised = false;
}

bool VideoReceiver::initDecoder()
{
    releaseDecoder();
    decoderEntry = findVideoDecoder();
    if (decoderEntry == nullptr)
        return false;
    vpx_codec_iface_t* codecInterface = decoderEntry->codecInterface();
    std::printf("Using %s\n", vpx_codec_iface_name(codecInterface));
    codecInitialised = vpx_codec_dec_init(&codec, codecInterface, nullptr, 0) == VPX_CODEC_OK;
    return codecInitialised;
}

void VideoReceiver::dropped()
{
    lossPending = true;
    droppedFrames.fetch_add(1, std::memory_order_relaxed);
}

void VideoReceiver::markLossBeforeNext()
{
    ScopedCriticalSection guard(&lock);
    lossPending = true;
}

void VideoReceiver::packetReceived(uint32_t sequence, uint32_t streamId, const std::string& name,
                                   DatagramType typeCode, uint8_t flagByte, uint16_t flagWord,
                                   const uint8_t* data, uint32_t length, StreamSource sourceType)
{
    lastFrameTick.store(Platform::tickCount());
    if (!pictureSizeAllowed(data, length))
    {
        ScopedCriticalSection guard(&lock);
        dropped();
        return;
    }
    std::unique_ptr<QueuedVideoFrame> frame;
    try
    {
        frame = std::make_unique<QueuedVideoFrame>(
            QueuedVideoFrame{sequence, streamId, typeCode, std::make_unique<PLBuffer>(data, length)});
    }
    catch (const std::bad_alloc&)
    {
        ScopedCriticalSection guard(&lock);
        dropped();
        return;
    }
    ScopedCriticalSection guard(&lock);
    frame->afterLoss = lossPending;
    lossPending = false;
    queue.push_back(std::move(frame));
    if (queue.size() > maxQueuedFrames)
    {
        // The decoder fell behind. The frames after the oldest predict from it, so from the
        // next one on only a keyframe can show; those before it are then passed undecoded,
        // which catches up at once.
        queue.pop_front();
        droppedFrames.fetch_add(1, std::memory_order_relaxed);
        queue.front()->afterLoss = true;
    }
}

size_t VideoReceiver::getQueuedFrameCount()
{
    ScopedCriticalSection guard(&lock);
    return queue.size();
}

bool VideoReceiver::decodeNext()
{
    std::unique_ptr<QueuedVideoFrame> item;
    for (;;)
    {
        {
            ScopedCriticalSection guard(&lock);
            if (queue.empty())
                return false;
            item = std::move(queue.front());
            queue.pop_front();
        }
        // Only this thread touches the decoder, so it runs without the lock.
        if (!codecInitialised)
            return false;
        if (item->afterLoss)
            awaitingKeyframe = true;
        if (!awaitingKeyframe || isKeyframe(item->frame->data.get(), item->frame->length))
            break;
    }

    const PLBuffer& payload = *item->frame;
    int corrupt = 0;
    if (vpx_codec_decode(&codec, payload.data.get(), payload.length, nullptr, 0) != VPX_CODEC_OK
        || vpx_codec_control(&codec, VP8D_GET_FRAME_CORRUPTED, &corrupt) != VPX_CODEC_OK || corrupt != 0)
    {
        // Damaged data, or a picture predicted from damaged data: it and everything up to the
        // next keyframe stay unseen.
        awaitingKeyframe = true;
        vpx_codec_iter_t rest = nullptr;
        while (vpx_codec_get_frame(&codec, &rest) != nullptr)
        {
        }
        return false;
    }
    awaitingKeyframe = false;
    vpx_codec_iter_t iterator = nullptr;
    const vpx_image_t* picture = vpx_codec_get_frame(&codec, &iterator);
    if (picture == nullptr || picture->fmt != VPX_IMG_FMT_I420)
        return false;

    const int width = static_cast<int>(picture->d_w);
    const int height = static_cast<int>(picture->d_h);
    try
    {
        // Kept from picture to picture: only a larger picture allocates.
        bgr.resize(static_cast<size_t>(width) * height * 3);
    }
    catch (const std::bad_alloc&)
    {
        droppedFrames.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    i420ToRgb(width, height, picture->planes[VPX_PLANE_Y], picture->planes[VPX_PLANE_U],
              picture->planes[VPX_PLANE_V], picture->stride[VPX_PLANE_Y], picture->stride[VPX_PLANE_U],
              picture->stride[VPX_PLANE_V], bgr.data());
    if (VideoReceiverObserver* target = observer.load())
        target->videoFrameDecoded(item->streamId, bgr.data(), width, height);
    return true;
}
