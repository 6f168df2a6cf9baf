// Sessions stopped and started in quick succession while a camera thread sends pictures
// and video messages arrive for decoding (run under AddressSanitizer and ThreadSanitizer
// by the sanitizer builds): every session gets its pictures decoded, and no stopped client
// is left undeleted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engine/service/RestClient.h"
#include "engine/session/PellimoreClient.h"
#include "engine/video/VideoReceiver.h"
#include "engine/video/VideoReceiverObserver.h"
#include "engine/video/VideoSender.h"
#include "engine/video/VideoThread.h"
#include "tests/support/ClientLifecycle.h"
#include "tests/support/RefService.h"
#include "tests/support/SyntheticPicture.h"

namespace
{
constexpr int Width = 160;
constexpr int Height = 120;

class CountingWall : public VideoReceiverObserver
{
public:
    void videoFrameDecoded(uint32_t, const uint8_t*, int width, int height) override
    {
        if (width == Width && height == Height)
            ++pictures;
    }
    std::atomic<long> pictures{0};
};


// Keyframes only (each from a fresh encoder), so that a receiver made at any moment
// decodes the first message it gets.
std::vector<std::vector<uint8_t>> makeKeyframes()
{
    std::vector<std::vector<uint8_t>> frames(4);
    for (int t = 0; t < 4; ++t)
    {
        VideoSender encoder;
        encoder.encodeFrame(SyntheticPicture::make(Width, Height, Width * 3, t).data(), Width, Height, Width * 3,
                            frames[t]);
    }
    return frames;
}
}

TEST(VideoLifecycle, QuickStopAndStartWhileVideoFlows)
{
    RefService service;
    ASSERT_TRUE(service.started());
    service.exportApiUrl();
    CurlGlobal curl;
    // Outlive every client: a client's end reports to them.
    static QuietObserver observer;
    static CountingWall wall;

    const std::vector<std::vector<uint8_t>> keyframes = makeKeyframes();
    for (const std::vector<uint8_t>& frame : keyframes)
        ASSERT_FALSE(frame.empty());
    const std::vector<uint8_t> picture = SyntheticPicture::make(Width, Height, Width * 3, 0);

    std::atomic<bool> done{false};
    // The camera listener's part.
    std::thread camera([&] {
        while (!done)
        {
            const std::shared_ptr<PellimoreClient> client = PellimoreClient::getInstance();
            if (client->isRunning())
                client->getVideoSender()->sendFrame(picture.data(), Width, Height, Width * 3);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // The network thread's part for a remote camera: complete messages into the stream's receiver.
    std::thread remote([&] {
        for (uint32_t sequence = 0; !done; ++sequence)
        {
            const std::shared_ptr<PellimoreClient> client = PellimoreClient::getInstance();
            if (client->isRunning())
            {
                const std::vector<uint8_t>& frame = keyframes[sequence % keyframes.size()];
                client->getVideoReceiver(42)->packetReceived(sequence, 42, "Video", DatagramType::VideoFrame, 0, 0,
                                                             frame.data(), uint32_t(frame.size()),
                                                             StreamSource::Server);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    std::vector<std::weak_ptr<PellimoreClient>> stopped;
    for (int cycle = 0; cycle < 6; ++cycle)
    {
        SCOPED_TRACE(cycle);
        std::shared_ptr<PellimoreClient> client = PellimoreClient::getInstance();
        stopped.push_back(client);
        client->setObserver(&observer);
        client->setVideoReceiverObserver(&wall);
        client->createSession("peer", "0123456789abcdef0123456789abcdef", 48000, 256, 24, 105, "de_DE", false,
                              "lifecycle");
        EXPECT_TRUE(waitFor([&] { return client->getStopState() == ClientRunState::Running; }, 30));
        const long before = wall.pictures.load();
        EXPECT_TRUE(waitFor([&] { return wall.pictures.load() > before + 2; }, 30)) << "the session's video is decoded";
        if (cycle > 0)
        {
            // The session before is gone while this one runs: its end does not wait for
            // the VideoThread, which now serves this session.
            const std::weak_ptr<PellimoreClient>& previous = stopped[stopped.size() - 2];
            EXPECT_TRUE(waitFor([&] { return previous.expired(); }, 20)) << "the stopped client is deleted";
        }
        client.reset();
        // The next session starts at once, while this one is still ending.
        PellimoreClient::stopInstance();
    }

    done = true;
    camera.join();
    remote.join();
    EXPECT_TRUE(waitFor([&] { return allDeleted(stopped); }, 30)) << "every stopped client is deleted";
    // A handle expires as the destructor starts: its report may follow a moment later.
    EXPECT_TRUE(waitFor([] { return observer.resets.load() == 6; }, 30));
    EXPECT_TRUE(waitFor([] { return !VideoThread::getInstance()->isRunning(); }, 30));
}
