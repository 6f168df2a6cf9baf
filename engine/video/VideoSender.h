#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include <vpx/vpx_encoder.h>
#include <vpx/vpx_image.h>

#include "engine/session/SessionLink.h"

struct VideoCodecEntry;

// The local camera picture as a VP8 stream: every frame is converted from BGR to I420,
// encoded, and sent as one message of type 106 to the session server.
// Used from one thread at a time (the camera thread); it has no lock of its own.
class VideoSender
{
public:
    // A compressed frame larger than this is dropped, never written past the buffer.
    static constexpr size_t maxFrameBytes = 102400;

    // Pictures go out through the link; one made on its own sends nowhere.
    explicit VideoSender(std::shared_ptr<SessionLink> link = std::make_shared<SessionLink>());
    virtual ~VideoSender();

    VideoSender(const VideoSender&) = delete;
    VideoSender& operator=(const VideoSender&) = delete;

    // bgrPixels: height rows of lineStride bytes, each pixel blue, green, red.
    // Encodes the picture and sends it as one video message to the session server.
    // Called on the camera thread, one frame after the other.
    void sendFrame(const uint8_t* bgrPixels, int width, int height, int lineStride);

    // Converts and encodes one picture, setting the encoder up first when it is not yet,
    // or again when the picture's size differs from the one it was set up for. out gets
    // the compressed frame; false (out empty) when there is nothing to send.
    bool encodeFrame(const uint8_t* bgrPixels, int width, int height, int lineStride,
                     std::vector<uint8_t>& out);

    // The encoder set-up alone; true when the encoder is ready for pictures of that size.
    bool initEncoder(int width, int height);

    // The stream id on the wire: the low 32 bits of the tick count at construction.
    uint32_t getStreamId() const { return static_cast<uint32_t>(streamId); }
    // Presentation time of the next picture; pictures encoded since the last set-up.
    int getFrameCount() const { return frameCount; }

private:
    struct VideoInfo
    {
        uint32_t fourcc = 0;
        int width = 0;
        int height = 0;
        int timeBaseNumerator = 0;
        int timeBaseDenominator = 0;
    };

    void releaseEncoder();

    const std::shared_ptr<SessionLink> link;
    const VideoCodecEntry* encoderEntry = nullptr;
    VideoInfo videoInfo;
    vpx_image_t image{};
    bool imageAllocated = false;
    int keyframeInterval = 0;
    vpx_codec_enc_cfg_t config{};
    vpx_codec_ctx_t codec{};
    bool codecInitialised = false;
    int frameCount = 0;
    uint64_t streamId;
    // After a dropped frame the receivers miss a reference: the next picture restarts
    // the chain as a keyframe.
    bool forceKeyframe = false;
    // The compressed frame being sent, kept between frames to spare an allocation each.
    std::vector<uint8_t> message;
};
