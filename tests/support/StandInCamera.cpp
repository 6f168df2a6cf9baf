/*
 * Runs a delivery thread from start() until stop(), which clears a flag under the mutex, wakes the
 * thread and joins it. The picture never changes after construction, so the thread reads it
 * without the lock.
 */
#include "tests/support/StandInCamera.h"

#include <chrono>

StandInCamera::StandInCamera(std::vector<uint8_t> picture_, int width_, int height_, int lineStride_, int intervalMs_)
    : picture(std::move(picture_)), width(width_), height(height_), lineStride(lineStride_), intervalMs(intervalMs_)
{
}

StandInCamera::~StandInCamera()
{
    stop();
}

bool StandInCamera::start(CameraFrameListener* listener)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (running || listener == nullptr)
        return false;
    running = true;
    thread = std::thread([this, listener] { run(listener); });
    return true;
}

void StandInCamera::stop()
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        running = false;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

void StandInCamera::run(CameraFrameListener* listener)
{
    auto due = std::chrono::steady_clock::now();
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Counting from the previous due time, not from now, keeps the rate from drifting;
            // after a slow listener, overdue pictures follow without a wait.
            due += std::chrono::milliseconds(intervalMs);
            if (wake.wait_until(lock, due, [this] { return !running; }))
                return;
        }
        listener->cameraFrame(picture.data(), width, height, lineStride);
        ++count;
    }
}
