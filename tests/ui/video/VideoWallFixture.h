#pragma once
// Helpers of the video wall tests: a stand-in camera behind CameraDevice, the wall the
// current client feeds, the pixels a tile shows, and a session of this process's client.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/MainComponent.h"
#include "engine/video/VideoReceiver.h"
#include "tests/e2e/PeerObserver.h"
#include "tests/support/StandInCamera.h"
#include "tests/support/SyntheticPicture.h"
#include "tests/ui/UiTest.h"
#include "ui/video/VideoFeed.h"

constexpr int CameraWidth = 640;
constexpr int CameraHeight = 480;

// Every camera opened from now on is a stand-in delivering a still synthetic picture;
// opened (if given) counts the openings.
inline void installStandInCamera(std::atomic<int>* opened)
{
    CameraDevice::setSourceFactory([opened](int index) -> std::unique_ptr<CameraSource> {
        if (index != 0)
            return nullptr;
        if (opened != nullptr)
            ++*opened;
        const int stride = CameraWidth * 3 + 8; // padded rows, as cameras have them
        return std::make_unique<StandInCamera>(SyntheticPicture::make(CameraWidth, CameraHeight, stride, 0),
                                               CameraWidth, CameraHeight, stride);
    });
}

// Where the current client sends decoded pictures (what a new stream's receiver is given).
inline VideoReceiverObserver* wallObserver()
{
    return PellimoreClient::getInstance()->getVideoReceiver(0xFFFFFFF0u)->getObserver();
}

// An image's pixels as packed BGR rows.
inline std::vector<uint8_t> packedBgr(const juce::Image& image)
{
    std::vector<uint8_t> out(size_t(image.getWidth()) * image.getHeight() * 3);
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const juce::Colour c = pixels.getPixelColour(x, y);
            uint8_t* px = &out[(size_t(y) * image.getWidth() + x) * 3];
            px[0] = c.getBlue();
            px[1] = c.getGreen();
            px[2] = c.getRed();
        }
    return out;
}

// The worst picture over the wall's tiles: the PSNR of its still part against what the
// stand-in cameras send; 0 while a tile has no whole picture, or there is no tile.
inline double worstTilePsnr(MainComponent& main)
{
    static const std::vector<uint8_t> reference =
        SyntheticPicture::stillPartThroughConversions(CameraWidth, CameraHeight);
    double worst = main.videoTiles.empty() ? 0.0 : 99.0;
    for (const auto& [id, tile] : main.videoTiles)
    {
        const juce::Image image = tile->getImage();
        if (image.getWidth() != CameraWidth || image.getHeight() != CameraHeight)
            return 0.0;
        const std::vector<uint8_t> pixels = packedBgr(image);
        worst = std::min(worst, SyntheticPicture::stillPartPsnr(reference, pixels.data(), CameraWidth, CameraHeight));
    }
    return worst;
}

// A session of this process's client, started on the engine directly. The client's end is
// passed on to the hub's resetVideo, as the hub's own session control does.
class SessionUnderTest : public PeerObserver
{
public:
    explicit SessionUnderTest(MainComponent* hub_ = nullptr) : hub(hub_) {}

    // Waits (pumping the message loop) until the stopped client has been deleted.
    ~SessionUnderTest()
    {
        if (started && !ended.load())
            stop();
    }

    bool create()
    {
        const std::shared_ptr<PellimoreClient> client = PellimoreClient::getInstance();
        client->setObserver(this);
        client->createSession("wall", "0123456789abcdef0123456789abcdef", 48000, 256, 24, 105, "de_DE", false,
                              "wall");
        started = waitForStart() == 0;
        return started;
    }

    std::string getSessionId()
    {
        std::lock_guard<std::mutex> g(mutex);
        return sessionId;
    }

    void sessionStarted(const SessionSettings* settings) override
    {
        {
            std::lock_guard<std::mutex> g(mutex);
            sessionId = settings->sessionId;
        }
        PeerObserver::sessionStarted(settings);
    }

    // Stops the session and waits until its client has gone.
    bool stop()
    {
        PellimoreClient::stopInstance();
        return pumpUntil([this] { return ended.load(); }, 30000);
    }

    // The hub goes: its end no longer reaches it.
    void detach()
    {
        std::lock_guard<std::mutex> g(mutex);
        hub = nullptr;
    }

    void resetVideo() override
    {
        std::lock_guard<std::mutex> g(mutex);
        if (hub != nullptr)
            hub->resetVideo();
        ended = true;
    }
    void pingMeasured(int) override {}

    std::atomic<bool> ended{false};

private:
    MainComponent* hub;
    bool started = false;
    std::string sessionId;
};
