#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/camera/CameraSource.h"

// A camera for the tests: delivers one still BGR picture at a steady rate on its own
// thread, as a real camera delivers its pictures.
class StandInCamera : public CameraSource
{
public:
    StandInCamera(std::vector<uint8_t> picture, int width, int height, int lineStride, int intervalMs = 33);
    ~StandInCamera() override;

    bool start(CameraFrameListener* listener) override;
    void stop() override;

    // Pictures delivered so far.
    long delivered() const { return count.load(); }

private:
    void run(CameraFrameListener* listener);

    const std::vector<uint8_t> picture;
    const int width;
    const int height;
    const int lineStride;
    const int intervalMs;
    std::atomic<long> count{0};
    std::mutex mutex;
    std::condition_variable wake;
    bool running = false;
    std::thread thread;
};
