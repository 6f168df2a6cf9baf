#include "engine/video/VideoReceiver.h"

#include <cstdio>
#include <vector>

#include "engine/video/VideoCodecEntry.h"
#include "engine/video/VideoConversion.h"
#include "engine/video/VideoReceiverObserver.h"

VideoReceiver::VideoReceiver()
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

void VideoReceiver::packetReceived(uint32_t sequence, uint32_t streamId, const std::string& name,
                                   DatagramType typeCode, uint8_t flagByte, uint16_t flagWord,
                                   const uint8_t* data, uint32_t length, StreamSource sourceType)
{
    auto frame = std::make_unique<QueuedVideoFrame>(
        QueuedVideoFrame{sequence, streamId, typeCode, std::make_unique<PLBuffer>(data, length)});
    ScopedCriticalSection guard(&lock);
    if (queue.size() >= maxQueuedFrames)
        queue.pop_front();
    queue.push_back(std::move(frame));
}

size_t VideoReceiver::getQueuedFrameCount()
{
    ScopedCriticalSection guard(&lock);
    return queue.size();
}

bool VideoReceiver::decodeNext()
{
    std::unique_ptr<QueuedVideoFrame> item;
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
    const PLBuffer& payload = *item->frame;
    vpx_codec_decode(&codec, payload.data.get(), payload.length, nullptr, 0);
    vpx_codec_iter_t iterator = nullptr;
    const vpx_image_t* picture = vpx_codec_get_frame(&codec, &iterator);
    if (picture == nullptr || picture->fmt != VPX_IMG_FMT_I420)
        return false;

    const int width = static_cast<int>(picture->d_w);
    const int height = static_cast<int>(picture->d_h);
    std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3);
    i420ToRgb(width, height, picture->planes[VPX_PLANE_Y], picture->planes[VPX_PLANE_U],
              picture->planes[VPX_PLANE_V], picture->stride[VPX_PLANE_Y], picture->stride[VPX_PLANE_U],
              picture->stride[VPX_PLANE_V], bgr.data());
    if (VideoReceiverObserver* target = observer.load())
        target->videoFrameDecoded(item->streamId, bgr.data(), width, height);
    return true;
}
