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
// With --wall-log PATH it writes, as it ends, what its wall showed, picture by picture
// (WallRecord). It exits with 0 once the stopped client has been deleted and the VideoThread
// has let go of it, 3 when that has not happened 20 s after the stop, 4 when the wall's
// record could not be written.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "engine/service/RestClient.h"
#include "engine/session/PellimoreClient.h"
#include "engine/video/VideoThread.h"
#include "tests/support/PeerCamera.h"
#include "tests/support/PeerWall.h"

#include "tests/e2e/PeerObserver.h"

namespace
{
constexpr int Width = 640;
constexpr int Height = 480;

class Observer : public PeerObserver
{
public:
    // The client's destructor reports here: once it has, the client is gone.
    void resetVideo() override { deleted.store(true); }
    void pingMeasured(int) override {}

    std::atomic<bool> deleted{false};
};
}

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const int roleArguments = mode == "--join" ? 3 : 2;
    const bool logged = argc == roleArguments + 2 && std::string(argv[roleArguments]) == "--wall-log";
    if ((mode != "--create" && mode != "--join") || (argc != roleArguments && !logged))
    {
        std::fprintf(stderr, "usage: video_peer (--create | --join ID) [--wall-log PATH]\n");
        return 1;
    }

    CurlGlobal curl;
    Observer observer;
    PeerWall wall(Width, Height);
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

    PeerCamera camera(Width, Height, PeerCamera::Pace{});
    camera.start();

    std::string line;
    while (std::getline(std::cin, line) && line != "quit")
        if (line == "report")
        {
            std::printf("REPORT %s sent=%ld\n", wall.figures().c_str(), camera.sent());
            std::fflush(stdout);
        }

    // Stopped while the camera thread still sends and the VideoThread still decodes.
    PellimoreClient::stopInstance();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!observer.deleted.load() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    camera.stop();
    if (logged && !wall.saveRecord(argv[roleArguments + 1]))
        return 4;
    return observer.deleted.load() && session.expired() && !VideoThread::getInstance()->isRunning() ? 0 : 3;
}
