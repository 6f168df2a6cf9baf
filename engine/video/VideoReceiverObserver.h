#pragma once
#include <cstdint>

// Where decoded pictures of the remote video streams go; called on the VideoThread with
// no engine lock held.
class VideoReceiverObserver
{
public:
    // pixels: width x height pixels of 3 bytes (blue, green, red), rows one after the
    // other with no gap (a line stride of 3 x width); valid only during the call.
    virtual void videoFrameDecoded(uint32_t streamId, const uint8_t* pixels, int width, int height) = 0;

protected:
    ~VideoReceiverObserver() = default;
};
