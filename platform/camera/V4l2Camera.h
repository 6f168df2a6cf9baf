#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/camera/CameraSource.h"
#include "platform/camera/MjpegDecoder.h"

// A camera reached through Video4Linux2: the first capture device that streams YUYV or
// MJPEG pictures, read through memory-mapped buffers on a thread of its own and handed
// to the listener as BGR.
class V4l2Camera : public CameraSource
{
public:
    // Size limits of the picture asked for (the largest size the camera offers within them).
    static constexpr int minWidth = 128, minHeight = 64, maxWidth = 1024, maxHeight = 768;

    // The first usable device among deviceDir's video<N> entries, in number order; null
    // when there is none ("no camera").
    static std::unique_ptr<V4l2Camera> openFirst(const std::string& deviceDir = "/dev");

    ~V4l2Camera() override;

    bool start(CameraFrameListener* listener) override;
    void stop() override;

    int getWidth() const { return width; }
    int getHeight() const { return height; }
    // V4L2_PIX_FMT_YUYV or V4L2_PIX_FMT_MJPEG.
    uint32_t getPixelFormat() const { return pixelFormat; }

private:
    struct Mapping
    {
        void* start = nullptr;
        size_t length = 0;
    };

    explicit V4l2Camera(int fd);
    bool configure();
    bool mapBuffers();
    void unmapBuffers();
    void run(CameraFrameListener* listener);
    void deliver(CameraFrameListener* listener, const uint8_t* data, size_t bytesUsed);

    int fd;
    int wakeFd = -1;
    uint32_t pixelFormat = 0;
    int width = 0;
    int height = 0;
    int lineStride = 0;
    std::vector<Mapping> buffers;
    std::vector<uint8_t> bgr;
    MjpegDecoder jpeg;
    std::atomic<bool> running{false};
    std::thread thread;
};
