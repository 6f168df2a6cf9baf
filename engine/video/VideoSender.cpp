#include "engine/video/VideoSender.h"

#include <cstdio>

#include "engine/net/DatagramType.h"
#include "engine/session/SessionLink.h"
#include "engine/video/VideoCodecEntry.h"
#include "engine/video/VideoConversion.h"
#include "platform/Platform.h"

VideoSender::VideoSender(std::shared_ptr<SessionLink> link)
    : link(std::move(link)), streamId(Platform::tickCount())
{
}

VideoSender::~VideoSender()
{
    releaseEncoder();
}

void VideoSender::releaseEncoder()
{
    if (codecInitialised)
        vpx_codec_destroy(&codec);
    if (imageAllocated)
        vpx_img_free(&image);
    codecInitialised = false;
    imageAllocated = false;
    encoderEntry = nullptr;
}

bool VideoSender::initEncoder(int width, int height)
{
    releaseEncoder();

    const VideoCodecEntry* entry = findVideoEncoder();
    if (entry == nullptr)
        return false;
    videoInfo = {entry->fourcc, width, height, 1, 30};

    // I420 halves the chroma planes, so odd sizes are refused.
    if (width < 1 || height < 1 || width % 2 != 0 || height % 2 != 0)
        return false;

    if (vpx_img_alloc(&image, VPX_IMG_FMT_I420, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 1)
        == nullptr)
        return false;
    imageAllocated = true;

    keyframeInterval = 10;
    vpx_codec_iface_t* codecInterface = entry->codecInterface();
    std::printf("Using %s\n", vpx_codec_iface_name(codecInterface));

    if (vpx_codec_enc_config_default(codecInterface, &config, 0) != VPX_CODEC_OK)
    {
        releaseEncoder();
        return false;
    }
    config.g_w = static_cast<unsigned>(width);
    config.g_h = static_cast<unsigned>(height);
    config.g_timebase.num = 1;
    config.g_timebase.den = 30;
    config.rc_target_bitrate = 200;
    config.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT | VPX_ERROR_RESILIENT_PARTITIONS;
    // Nothing asks the sender for a keyframe: a receiver that joined mid-stream, or lost part
    // of a frame, shows nothing or a damaged picture until the next one. libvpx's own
    // distance, 128 pictures, was over four seconds at full rate and far more on a busy machine.
    config.kf_max_dist = static_cast<unsigned>(keyframeInterval);

    if (vpx_codec_enc_init(&codec, codecInterface, &config, 0) != VPX_CODEC_OK)
    {
        releaseEncoder();
        return false;
    }
    codecInitialised = true;
    encoderEntry = entry;
    frameCount = 0;
    forceKeyframe = false;
    return true;
}

void VideoSender::sendFrame(const uint8_t* bgrPixels, int width, int height, int lineStride)
{
    if (!encodeFrame(bgrPixels, width, height, lineStride, message))
        return;
    link->getDatagrams().sendToServer(message.data(), static_cast<uint32_t>(message.size()), getStreamId(), "Video",
                                      static_cast<uint8_t>(DatagramType::VideoFrame));
}

bool VideoSender::encodeFrame(const uint8_t* bgrPixels, int width, int height, int lineStride,
                              std::vector<uint8_t>& out)
{
    out.clear();
    if (bgrPixels == nullptr || width > 0xFFFF || height > 0xFFFF || lineStride < 3 * width)
        return false;

    // A new picture size sets the encoder up again; the receivers follow with the
    // keyframe that a fresh encoder starts with.
    if (encoderEntry == nullptr || width != videoInfo.width || height != videoInfo.height)
        if (!initEncoder(width, height))
            return false;

    // With an alignment of 1 the planes lie packed one after the other.
    rgbToI420(image.planes[VPX_PLANE_Y], image.planes[VPX_PLANE_U], image.planes[VPX_PLANE_V],
              bgrPixels, static_cast<uint16_t>(width), static_cast<uint16_t>(height), lineStride);

    vpx_codec_encode(&codec, &image, frameCount, 1, forceKeyframe ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME);
    ++frameCount;
    forceKeyframe = false;

    bool tooLarge = false;
    vpx_codec_iter_t iterator = nullptr;
    while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&codec, &iterator))
    {
        if (packet->kind != VPX_CODEC_CX_FRAME_PKT || tooLarge)
            continue;
        if (out.size() + packet->data.frame.sz > maxFrameBytes)
        {
            tooLarge = true;
            continue;
        }
        const auto* bytes = static_cast<const uint8_t*>(packet->data.frame.buf);
        out.insert(out.end(), bytes, bytes + packet->data.frame.sz);
    }
    if (tooLarge)
    {
        out.clear();
        forceKeyframe = true;
    }
    return !out.empty();
}
