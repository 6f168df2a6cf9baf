#pragma once
#include <cstdint>

// Receives the pictures of a camera source on the source's own thread.
class CameraFrameListener
{
public:
    // bgr: height rows of lineStride bytes, each pixel blue, green, red; valid only during
    // the call.
    virtual void cameraFrame(const uint8_t* bgr, int width, int height, int lineStride) = 0;

protected:
    ~CameraFrameListener() = default;
};

// A camera: once started it delivers its pictures, one after the other, to its listener
// on a thread of its own until it is stopped.
class CameraSource
{
public:
    virtual ~CameraSource() = default;

    // Starts delivering to the listener; false when the camera cannot deliver.
    virtual bool start(CameraFrameListener* listener) = 0;
    // Returns once no delivery is in progress and none will follow.
    virtual void stop() = 0;
};
