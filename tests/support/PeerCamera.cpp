#include "tests/support/PeerCamera.h"

#include <chrono>
#include <memory>

#include "engine/session/PellimoreClient.h"
#include "engine/video/VideoSender.h"
#include "tests/support/SyntheticPicture.h"

PeerCamera::PeerCamera(int width, int height, const Pace& pace)
    : width(width), height(height), lineStride(width * 3 + 8), pace(pace)
{
    for (int t = 0; t < SyntheticPicture::period; ++t)
        cycle.push_back(SyntheticPicture::make(width, height, lineStride, t));
}

PeerCamera::~PeerCamera()
{
    stop();
}

void PeerCamera::start(long pictures)
{
    if (!thread.joinable())
        thread = std::thread([this, pictures] { run(pictures); });
}

void PeerCamera::stop()
{
    quit = true;
    if (thread.joinable())
        thread.join();
}

void PeerCamera::run(long pictures)
{
    auto due = std::chrono::steady_clock::now();
    for (long n = 0; !quit && (pictures < 0 || sentCount < pictures); ++n)
    {
        std::vector<uint8_t>& picture = cycle[size_t(n % SyntheticPicture::period)];
        SyntheticPicture::stampIndex(picture.data(), lineStride, uint32_t(n));
        const bool switched = pace.switchEvery > 0 && n / pace.switchEvery % 2 == 1;
        due += std::chrono::milliseconds(switched ? pace.otherIntervalMs : pace.intervalMs);
        const bool late = pace.lateEvery > 0 && n > 0 && n % pace.lateEvery == 0;
        std::this_thread::sleep_until(due + std::chrono::milliseconds(late ? pace.lateMs : 0));
        const std::shared_ptr<PellimoreClient> client = PellimoreClient::getInstance();
        if (client->isRunning())
        {
            client->getVideoSender()->sendFrame(picture.data(), width, height, lineStride);
            ++sentCount;
        }
    }
}
