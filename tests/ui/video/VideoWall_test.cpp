// The video wall in real windows: the wall window, tiles on one grid for 1 to 4 streams,
// pictures shown without shear, opening the camera, and no camera.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "app/MainComponent.h"
#include "engine/video/VideoReceiver.h"
#include "tests/support/RefService.h"
#include "tests/support/StandInCamera.h"
#include "tests/ui/UiTest.h"
#include "tests/ui/video/VideoWallFixture.h"

namespace
{
struct VideoWallTest : testing::Test
{
    VideoWallTest() { service.exportApiUrl(); }
    ~VideoWallTest() override { CameraDevice::setSourceFactory({}); }

    RefService service;
};

// A BGR picture whose every pixel tells its row and column apart.
std::vector<uint8_t> patterned(int width, int height)
{
    std::vector<uint8_t> p(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            uint8_t* px = &p[(size_t(y) * width + x) * 3];
            px[0] = uint8_t(x);
            px[1] = uint8_t(y);
            px[2] = uint8_t(x * 7 + y * 13);
        }
    return p;
}
}

TEST_F(VideoWallTest, WallWindowOpensAndClosesWithTheCamera)
{
    std::atomic<int> opened{0};
    installStandInCamera(&opened);
    MainComponent main;
    main.enableVideo(true);
    main.enableVideo(true);
    EXPECT_EQ(opened.load(), 1) << "on twice opens the camera once";
    ASSERT_NE(main.camera, nullptr);
    ASSERT_NE(main.cameraViewer, nullptr);
    EXPECT_EQ(main.cameraViewer->getParentComponent(), nullptr) << "the viewer is never shown";
    ASSERT_NE(main.videoWall, nullptr);
    EXPECT_TRUE(main.videoEnabled);
    EXPECT_EQ(main.videoWall->getName(), "Video Wall");
    EXPECT_TRUE(main.videoWall->isVisible());
    EXPECT_TRUE(main.videoWall->isAlwaysOnTop());
    EXPECT_TRUE(main.videoWall->isResizable());
    ASSERT_NE(main.videoWallContent, nullptr);
    EXPECT_EQ(main.videoWall->getContentComponent(), main.videoWallContent);
    EXPECT_EQ(main.videoWallContent->getLocalBounds(), juce::Rectangle<int>(0, 0, 640, 400));
    EXPECT_TRUE(main.videoWallContent->isOpaque());
    EXPECT_EQ(wallObserver(), static_cast<VideoReceiverObserver*>(VideoFeed::getInstance())) << "the client feeds the wall";

    main.enableVideo(false);
    EXPECT_FALSE(main.videoEnabled);
    EXPECT_EQ(main.camera, nullptr);
    EXPECT_EQ(main.cameraViewer, nullptr);
    EXPECT_EQ(main.videoWall, nullptr);
    EXPECT_EQ(main.videoWallContent, nullptr);
    EXPECT_EQ(wallObserver(), nullptr) << "closing the wall clears the client's video observer";
    // Pictures for a closed wall are dropped.
    const std::vector<uint8_t> picture = patterned(8, 8);
    main.videoFrameDecoded(7, picture.data(), 8, 8);
    EXPECT_TRUE(main.videoTiles.empty());
}

TEST_F(VideoWallTest, TilesShareOneGridInsideTheWall)
{
    installStandInCamera(nullptr);
    MainComponent main;
    main.enableVideo(true);
    ASSERT_NE(main.videoWallContent, nullptr);

    // Cells of the 640 x 400 wall for n streams, in ascending stream id order; the first
    // picture's size (320 x 240 here) does not size the tiles.
    const std::vector<std::vector<juce::Rectangle<int>>> cells = {
        {{0, 0, 640, 400}},
        {{0, 0, 320, 400}, {320, 0, 320, 400}},
        {{0, 0, 213, 400}, {213, 0, 213, 400}, {426, 0, 213, 400}},
        {{0, 0, 213, 200}, {213, 0, 213, 200}, {426, 0, 213, 200}, {0, 200, 213, 200}},
    };
    const std::vector<uint8_t> picture = patterned(320, 240);
    // Stream ids arrive out of order: the tiles follow the ids.
    const uint32_t ids[] = {40, 10, 30, 20};
    for (size_t n = 1; n <= 4; ++n)
    {
        SCOPED_TRACE(n);
        main.videoFrameDecoded(ids[n - 1], picture.data(), 320, 240);
        ASSERT_EQ(main.videoTiles.size(), n);
        EXPECT_EQ(main.videoWallContent->getTileCount(), int(n));
        size_t k = 0;
        for (const auto& [id, tile] : main.videoTiles)
        {
            EXPECT_EQ(tile->getBounds(), cells[n - 1][k]) << "stream " << id;
            EXPECT_TRUE(main.videoWallContent->getLocalBounds().contains(tile->getBounds()));
            EXPECT_TRUE(tile->isVisible());
            EXPECT_EQ(tile->getParentComponent(), main.videoWallContent);
            ++k;
        }
    }

    // Every tile shows its picture where it stands.
    const juce::Image wall = renderComponent(*main.videoWallContent);
    for (const auto& [id, tile] : main.videoTiles)
        EXPECT_GT(wall.getPixelAt(tile->getBounds().getCentreX(), tile->getBounds().getCentreY()).getGreen(), 60)
            << "stream " << id;

    // A wall made larger keeps its tiles on the grid.
    main.videoWallContent->setSize(900, 600);
    EXPECT_EQ(main.videoTiles.at(20)->getBounds(), juce::Rectangle<int>(300, 0, 300, 300));
    EXPECT_EQ(main.videoTiles.at(40)->getBounds(), juce::Rectangle<int>(0, 300, 300, 300));

    // Streams forgotten when a session ends make way for the next session's tiles.
    main.resetVideo();
    main.videoFrameDecoded(99, picture.data(), 320, 240);
    EXPECT_EQ(main.videoWallContent->getTileCount(), 1);
    EXPECT_EQ(main.videoTiles.at(99)->getBounds(), juce::Rectangle<int>(0, 0, 900, 600));
}

TEST_F(VideoWallTest, PicturesOfAnyWidthAreShownWithoutShear)
{
    installStandInCamera(nullptr);
    MainComponent main;
    main.enableVideo(true);
    // 322 x 3 bytes is no multiple of 4: each row must start at the image's own line stride.
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{322, 10}, {5, 3}, {640, 480}})
    {
        SCOPED_TRACE(width);
        const std::vector<uint8_t> picture = patterned(width, height);
        main.videoFrameDecoded(1, picture.data(), width, height);
        const juce::Image shown = main.videoTiles.at(1)->getImage();
        ASSERT_EQ(shown.getWidth(), width);
        ASSERT_EQ(shown.getHeight(), height);
        EXPECT_EQ(packedBgr(shown), picture) << "the tile shows the picture exactly";
    }
}

TEST_F(VideoWallTest, NoCameraLeavesTheToggleOffAndOpensNoWall)
{
    CameraDevice::setSourceFactory([](int) { return std::unique_ptr<CameraSource>(); });
    MainComponent main;
    // In a session the role's "Enable Video" toggle goes back off.
    SessionUnderTest session;
    ASSERT_TRUE(session.create());
    main.creatorDisplay.enableVideoToggle.setToggleState(true, juce::dontSendNotification);
    main.enableVideo(true);
    EXPECT_FALSE(main.creatorDisplay.enableVideoToggle.getToggleState());
    EXPECT_FALSE(main.videoEnabled);
    EXPECT_EQ(main.camera, nullptr);
    EXPECT_EQ(main.videoWall, nullptr);
    EXPECT_EQ(wallObserver(), nullptr);
}
