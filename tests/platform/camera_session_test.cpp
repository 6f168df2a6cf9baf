// A camera switched on and off quickly, and sessions stopped and started, while its
// pictures go out through the session's video sender (run under AddressSanitizer and
// ThreadSanitizer by the sanitizer builds): pictures go out in every session, and every
// stopped client is deleted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engine/service/RestClient.h"
#include "engine/session/PellimoreClient.h"
#include "engine/video/VideoSender.h"
#include "engine/video/VideoThread.h"
#include "tests/support/ClientLifecycle.h"
#include "tests/support/RefService.h"
#include "tests/support/StandInCamera.h"
#include "tests/support/SyntheticPicture.h"

namespace
{
constexpr int Width = 160;
constexpr int Height = 120;
constexpr int LineStride = Width * 3 + 4;

// The video wall's camera listener: pictures go to the running session's video sender.
class SessionFeed : public CameraFrameListener
{
public:
    void cameraFrame(const uint8_t* bgr, int width, int height, int lineStride) override
    {
        ++frames;
        const std::shared_ptr<PellimoreClient> client = PellimoreClient::getInstance();
        if (client->isRunning())
        {
            client->getVideoSender()->sendFrame(bgr, width, height, lineStride);
            ++sent;
        }
    }
    std::atomic<long> frames{0};
    std::atomic<long> sent{0};
};

}

TEST(CameraSession, CameraOnAndOffWhileSessionsStopAndStart)
{
    RefService service;
    ASSERT_TRUE(service.started());
    service.exportApiUrl();
    CurlGlobal curl;
    // Outlives every client: a client's end reports to it.
    static QuietObserver observer;
    SessionFeed feed;
    StandInCamera camera(SyntheticPicture::make(Width, Height, LineStride, 0), Width, Height, LineStride, 2);

    std::vector<std::weak_ptr<PellimoreClient>> stopped;
    for (int cycle = 0; cycle < 4; ++cycle)
    {
        SCOPED_TRACE(cycle);
        std::shared_ptr<PellimoreClient> client = PellimoreClient::getInstance();
        stopped.push_back(client);
        client->setObserver(&observer);
        client->createSession("peer", "0123456789abcdef0123456789abcdef", 48000, 256, 24, 105, "de_DE", false,
                              "camera");
        ASSERT_TRUE(waitFor([&] { return client->getStopState() == ClientRunState::Running; }, 30));
        client.reset();

        // On and off quickly: each time some pictures go out.
        for (int toggle = 0; toggle < 5; ++toggle)
        {
            const long before = feed.sent.load();
            ASSERT_TRUE(camera.start(&feed));
            EXPECT_TRUE(waitFor([&] { return feed.sent.load() > before + 2; }, 30)) << "pictures go out";
            camera.stop();
        }
        const long framesAtStop = feed.frames.load();

        // The session stops while the camera still delivers; the next starts at once.
        ASSERT_TRUE(camera.start(&feed));
        EXPECT_TRUE(waitFor([&] { return feed.frames.load() > framesAtStop + 2; }, 30));
        PellimoreClient::stopInstance();
        camera.stop();
    }

    EXPECT_TRUE(waitFor([&] { return allDeleted(stopped); }, 30)) << "every stopped client is deleted";
    EXPECT_TRUE(waitFor([] { return observer.resets.load() == 4; }, 30));
    EXPECT_TRUE(waitFor([] { return !VideoThread::getInstance()->isRunning(); }, 30));
}
