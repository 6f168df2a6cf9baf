// Instances in one session through the reference service and session server: this
// process's hub with a stand-in camera and its video wall, its session started on the
// engine directly, and up to four video_peer processes (engine clients sending a synthetic
// picture). Each wall shows the others' pictures, the tiles rearrange for 1 to 4 remote
// streams, video switched off and on comes back, a session started while the wall is open
// gets its pictures, and the hub goes cleanly while pictures flow.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/MainComponent.h"
#include "tests/support/RefService.h"
#include "tests/support/VideoPeer.h"
#include "tests/ui/UiTest.h"
#include "tests/ui/video/VideoWallFixture.h"

namespace
{
const std::string videoPeerProgram = PELLIMORE_BINARY_DIR "/tests/video_peer";

// Every remote camera has its tile, showing a whole picture close to what the camera sent.
bool wallShowsPictures(MainComponent& main, size_t streams)
{
    return main.videoTiles.size() == streams && worstTilePsnr(main) > 25.0;
}

std::unique_ptr<VideoPeer> joinPeer(const std::string& id)
{
    auto peer = std::make_unique<VideoPeer>(videoPeerProgram, std::vector<std::string>{"--join", id});
    return peer->waitForSession() == id ? std::move(peer) : nullptr;
}
}

TEST(VideoWallSession, WallsShowEachOthersCameras)
{
    RefService service;
    ASSERT_TRUE(service.started());
    service.exportApiUrl();
    installStandInCamera(nullptr);

    auto main = std::make_unique<MainComponent>();
    main->enableVideo(true);
    ASSERT_NE(main->videoWall, nullptr);
    // The session starts after the wall has opened.
    SessionUnderTest session(main.get());
    ASSERT_TRUE(session.create());
    const std::string id = session.getSessionId();

    std::vector<std::unique_ptr<VideoPeer>> peers;
    for (size_t n = 1; n <= 4; ++n)
    {
        SCOPED_TRACE(n);
        peers.push_back(joinPeer(id));
        ASSERT_NE(peers.back(), nullptr);
        EXPECT_TRUE(pumpUntil([&] { return wallShowsPictures(*main, n); }, 60000))
            << "the wall shows every remote camera";
        size_t k = 0;
        for (const auto& [streamId, tile] : main->videoTiles)
            EXPECT_EQ(tile->getBounds(), VideoWindowCompenent::tileCell(int(k++), int(n), {0, 0, 640, 400}));
        if (n == 1)
        {
            // Two instances: the peer's wall shows this hub's camera (its report's PSNR is the
            // worst over every picture so far, so it is taken while this is the only stream).
            VideoPeer::Report r;
            ASSERT_TRUE(pumpUntil([&] {
                r = peers[0]->report();
                return !r.empty() && r["pictures"] >= 20;
            }, 60000));
            EXPECT_EQ(r.at("streams"), 1);
            EXPECT_EQ(r.at("width"), CameraWidth);
            EXPECT_GT(r.at("psnr"), 25.0) << "the hub's camera arrives close to what it sent";
        }
    }
    for (auto& peer : peers)
        EXPECT_TRUE(pumpUntil([&] { return peer->report()["streams"] == 4; }, 60000))
            << "every peer sees the hub's and the other peers' cameras";

    // Video switched off and on quickly while pictures arrive: the wall comes back whole.
    for (int i = 0; i < 5; ++i)
    {
        main->enableVideo(false);
        pumpFor(i * 20);
        main->enableVideo(true);
        pumpFor(i * 20);
    }
    EXPECT_TRUE(pumpUntil([&] { return wallShowsPictures(*main, 4); }, 60000));

    // Ended while pictures flow; the next session, started with the wall still open, gets its pictures.
    ASSERT_TRUE(session.stop());
    for (auto& peer : peers)
        EXPECT_EQ(0, peer->quit());
    peers.clear();
    SessionUnderTest next(main.get());
    ASSERT_TRUE(next.create());
    peers.push_back(joinPeer(next.getSessionId()));
    ASSERT_NE(peers.back(), nullptr);
    EXPECT_TRUE(pumpUntil([&] { return wallShowsPictures(*main, 1); }, 60000));
    EXPECT_EQ(main->videoWallContent->getTileCount(), 1) << "the ended session's tiles are gone";

    // The hub goes while pictures still arrive and its camera still sends.
    next.detach();
    main.reset();
    ASSERT_TRUE(next.stop());
    EXPECT_EQ(0, peers.back()->quit());
}
