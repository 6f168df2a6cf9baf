// One session client in its own process (the client is a process-wide singleton) playing
// the camera's and the video wall's part: 30 times a second it hands a synthetic 640x480
// camera picture to VideoSender::sendFrame the way the camera listener does, and it
// records the pictures that the VideoThread hands to its VideoReceiverObserver.
//
// Commands on standard input: "report" prints what arrived so far, "quit" (or the end of
// input) stops the session while video still flows. Lines it prints:
//   SESSION <id>     the session started
//   ERROR <code>     the session failed to start (the program then exits with 2)
//   REPORT streams=N pictures=N width=W height=H psnr=P sent=N
// It exits with 0 once the stopped client has been deleted and the VideoThread has let go
// of it, 3 when that has not happened 20 s after the stop.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/service/RestClient.h"
#include "engine/service/SessionSettings.h"
#include "engine/session/PellimoreClient.h"
#include "engine/video/VideoReceiverObserver.h"
#include "engine/video/VideoSender.h"
#include "engine/video/VideoThread.h"
#include "tests/support/SyntheticPicture.h"

#include "tests/e2e/PeerObserver.h"

namespace
{
constexpr int Width = 640;
constexpr int Height = 480;
// Camera pictures often have padded rows.
constexpr int LineStride = Width * 3 + 8;

class Observer : public PeerObserver
{
public:
    // The client's destructor reports here: once it has, the client is gone.
    void resetVideo() override { deleted.store(true); }
    void pingMeasured(int) override {}

    std::atomic<bool> deleted{false};
};

// The video wall's part: what arrived of every remote stream.
class Wall : public VideoReceiverObserver
{
public:
    Wall() : reference(SyntheticPicture::stillPartThroughConversions(Width, Height)) {}

    void videoFrameDecoded(uint32_t streamId, const uint8_t* pixels, int width, int height) override
    {
        const double psnr = width == Width && height == Height
                                ? SyntheticPicture::stillPartPsnr(reference, pixels, width, height)
                                : 0.0;
        std::lock_guard<std::mutex> g(mutex);
        Stream& s = streams[streamId];
        ++s.pictures;
        s.width = width;
        s.height = height;
        s.worstPsnr = std::min(s.worstPsnr, psnr);
    }

    void print(long sent)
    {
        std::lock_guard<std::mutex> g(mutex);
        Stream all;
        for (const auto& [id, s] : streams)
        {
            all.pictures += s.pictures;
            all.width = s.width;
            all.height = s.height;
            all.worstPsnr = std::min(all.worstPsnr, s.worstPsnr);
        }
        std::printf("REPORT streams=%zu pictures=%ld width=%d height=%d psnr=%.2f sent=%ld\n", streams.size(),
                    all.pictures, all.width, all.height, all.pictures > 0 ? all.worstPsnr : 0.0, sent);
        std::fflush(stdout);
    }

private:
    struct Stream
    {
        long pictures = 0;
        int width = 0;
        int height = 0;
        double worstPsnr = 99.0;
    };

    const std::vector<uint8_t> reference;
    std::mutex mutex;
    std::map<uint32_t, Stream> streams;
};
}

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!(argc == 2 && mode == "--create") && !(argc == 3 && mode == "--join"))
    {
        std::fprintf(stderr, "usage: video_peer (--create | --join ID)\n");
        return 1;
    }

    CurlGlobal curl;
    Observer observer;
    Wall wall;
    std::weak_ptr<PellimoreClient> session;
    {
        const std::shared_ptr<PellimoreClient> client = PellimoreClient::getInstance();
        session = client;
        client->setObserver(&observer);
        client->setVideoReceiverObserver(&wall);
        if (mode == "--create")
            client->createSession("peer", "0123456789abcdef0123456789abcdef", 48000, 256, 24, 105, "de_DE", false,
                                  "video_peer");
        else
            client->joinSession(argv[2]);
    }
    if (observer.waitForStart() != 0)
    {
        PellimoreClient::stopInstance();
        return 2;
    }

    std::atomic<bool> quit{false};
    std::atomic<long> sent{0};
    // The camera thread: one picture every 33 ms while the session runs.
    std::thread camera([&] {
        // The pictures of one cycle of the moving bar, made once: a fresh megabyte each
        // picture starved the other peers' video on a small machine.
        std::vector<std::vector<uint8_t>> pictures;
        for (int t = 0; t < SyntheticPicture::period; ++t)
            pictures.push_back(SyntheticPicture::make(Width, Height, LineStride, t));
        auto due = std::chrono::steady_clock::now();
        for (int t = 0; !quit; ++t)
        {
            const std::vector<uint8_t>& picture = pictures[size_t(t % SyntheticPicture::period)];
            due += std::chrono::milliseconds(33);
            std::this_thread::sleep_until(due);
            const std::shared_ptr<PellimoreClient> client = PellimoreClient::getInstance();
            if (client->isRunning())
            {
                client->getVideoSender()->sendFrame(picture.data(), Width, Height, LineStride);
                ++sent;
            }
        }
    });

    std::string line;
    while (std::getline(std::cin, line) && line != "quit")
        if (line == "report")
            wall.print(sent.load());

    // Stopped while the camera thread still sends and the VideoThread still decodes.
    PellimoreClient::stopInstance();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!observer.deleted.load() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    quit = true;
    camera.join();
    return observer.deleted.load() && session.expired() && !VideoThread::getInstance()->isRunning() ? 0 : 3;
}
