// Camera and video wall of the hub.
//
// Teardown order: the camera is closed by removing this hub as its listener (which waits
// for a picture in progress) and then stopping it, outside videoLock, because a camera
// frame may drop the last hold on a stopped client whose destructor takes videoLock
// (resetVideo). The wall is closed by first disconnecting it from VideoFeed, after which no
// decoded picture reaches it, and only then deleting the window, which owns its content
// and the content its tiles.
#include "app/MainComponent.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/video/VideoSender.h"
#include "ui/video/VideoFeed.h"

namespace
{
struct VideoGuard
{
    explicit VideoGuard(PlatformCriticalSection& l) : lock(l) { lock.enter(); }
    ~VideoGuard() { lock.leave(); }
    VideoGuard(const VideoGuard&) = delete;
    VideoGuard& operator=(const VideoGuard&) = delete;
    PlatformCriticalSection& lock;
};
}

void MainComponent::enableVideo(bool on)
{
    if (!on)
    {
        if (videoEnabled)
            closeVideo();
        return;
    }
    if (videoEnabled)
        return;
    if (openCamera())
    {
        std::printf("----------------------->\n");
        std::fflush(stdout);
        videoEnabled = true;
        openVideoWall();
        return;
    }
    const SessionRole role = PellimoreClient::getInstance()->getRole();
    SessionDisplay* display = role == SessionRole::Creator  ? &creatorDisplay
                              : role == SessionRole::Joiner ? &joinerDisplay
                                                            : nullptr;
    if (display != nullptr)
        display->enableVideoToggle.setToggleState(false, juce::dontSendNotification);
}

void MainComponent::closeVideo()
{
    videoEnabled = false;
    closeCamera();
    closeVideoWall();
}

bool MainComponent::openCamera()
{
    std::unique_ptr<CameraDevice> opened = CameraDevice::openDevice(0);
    if (opened == nullptr)
        return false;
    opened->addListener(this);
    std::unique_ptr<juce::Component> viewer = opened->createViewerComponent();
    std::unique_ptr<CameraDevice> previous;
    {
        const VideoGuard guard(videoLock);
        previous = std::move(camera);
        camera = std::move(opened);
        cameraViewer = std::move(viewer);
    }
    if (previous != nullptr)
        previous->removeListener(this);
    return true;
}

void MainComponent::closeCamera()
{
    std::unique_ptr<CameraDevice> closing;
    {
        const VideoGuard guard(videoLock);
        closing = std::move(camera);
    }
    if (closing != nullptr)
    {
        closing->removeListener(this);
        closing.reset();
    }
    cameraViewer.reset();
}

void MainComponent::openVideoWall()
{
    std::unique_ptr<juce::ResizableWindow> previous;
    {
        const VideoGuard guard(videoLock);
        videoTiles.clear();
        videoWallContent = nullptr;
        previous = std::move(videoWall);
    }
    previous.reset();

    auto window = std::make_unique<juce::ResizableWindow>("Video Wall", true);
    window->setUsingNativeTitleBar(true);
    // Still of empty size, so its top-left corner lands here.
    window->setCentrePosition(600, 800);
    window->setVisible(true);
    window->setResizable(true, true);
    window->setAlwaysOnTop(true);
    window->setSize(640, 480);
    auto content = std::make_unique<VideoWindowCompenent>();
    content->setBounds(0, 0, 640, 400);
    VideoWindowCompenent* contentView = content.get();
    window->setContentOwned(content.release(), true);
    {
        const VideoGuard guard(videoLock);
        videoWall = std::move(window);
        videoWallContent = contentView;
    }
    VideoFeed::getInstance()->connect(this);
    PellimoreClient::getInstance()->setVideoReceiverObserver(VideoFeed::getInstance());
}

void MainComponent::closeVideoWall()
{
    VideoFeed::getInstance()->disconnect(this);
    PellimoreClient::getInstance()->setVideoReceiverObserver(nullptr);
    std::unique_ptr<juce::ResizableWindow> closing;
    {
        const VideoGuard guard(videoLock);
        // The tiles go with the content that owns them.
        videoTiles.clear();
        videoWallContent = nullptr;
        closing = std::move(videoWall);
    }
}

void MainComponent::resetVideo()
{
    const VideoGuard guard(videoLock);
    videoTiles.clear();
    // The ending client held the wall; the client that serves the next session gets it,
    // so a session started while the wall is open shows its pictures.
    if (videoWall != nullptr)
        PellimoreClient::getInstance()->setVideoReceiverObserver(VideoFeed::getInstance());
}

void MainComponent::imageReceived(const juce::Image& image)
{
    if (!image.isValid() || image.getFormat() != juce::Image::RGB)
        return;
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    const std::shared_ptr<PellimoreClient> client = PellimoreClient::getInstance();
    if (client->isRunning())
        client->getVideoSender()->sendFrame(pixels.data, pixels.width, pixels.height, pixels.lineStride);
}

void MainComponent::videoFrameDecoded(uint32_t streamId, const uint8_t* pixels, int width, int height)
{
    if (width < 1 || height < 1)
        return;
    const VideoGuard guard(videoLock);
    if (videoWall == nullptr || videoWallContent == nullptr)
        return;

    juce::ImageComponent*& tile = videoTiles[streamId];
    if (tile == nullptr)
    {
        tile = videoWallContent->addTile();
        std::vector<juce::ImageComponent*> ordered;
        for (const auto& entry : videoTiles)
            ordered.push_back(entry.second);
        videoWallContent->showTiles(ordered);
    }

    // Not cleared first: every row is written below.
    juce::Image image(juce::Image::RGB, width, height, false);
    {
        const juce::Image::BitmapData out(image, juce::Image::BitmapData::writeOnly);
        const size_t rowBytes = static_cast<size_t>(width) * 3;
        for (int row = 0; row < height; ++row)
            std::memcpy(out.getLinePointer(row), pixels + rowBytes * static_cast<size_t>(row), rowBytes);
    }
    tile->setImage(image);
}

bool MainComponent::videoCycleFinished()
{
    const VideoGuard guard(videoLock);
    return true;
}
