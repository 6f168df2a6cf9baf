// One session client in its own process (the client and the mixer are process-wide
// singletons), so that tests and benchmarks can put two clients in one session.
//
// It creates or joins a session through the service, then plays the audio callback's part
// in real time: once per block it pulls the received audio with Receiver::pullAudio and
// sends a test signal with Sender::send (or as raw PCM to its LAN peer, or both). With
// --picture it shows remote video on a wall of its own and has a camera, which starts on
// "camera N" and sends N pictures at the pace its camera options set (PeerCamera::Pace). It
// reads commands on standard input: "report" prints what it measured so far, "camera N"
// starts the camera, "quit" (or the end of input) ends the session. Lines it prints:
//   SESSION <id>            the session started
//   ERROR <code>            the session failed to start (the program then exits with 2)
//   REPORT ...              key=value figures (see Stats::print), blocks=N the blocks sent so
//                           far, with --picture also those of the wall (PeerWall::figures) and
//                           sent=N, the camera's pictures
//   MARK_SENT <k> <ns>      marker mode: marker k left through Sender::send at that time
//   MARK_RECV <k> <ns>      marker mode: marker k first appeared in Receiver::pullAudio
//   NETTHREAD <tid>         the kernel id of the network thread, at the first ping
//   STAGE <s> <key> <ns>    with --stages, at the end: every LatencyProbe mark of the session
// With --idle it neither pulls nor sends: a session in which nobody plays.
// With --seconds it also ends by itself. With --wall-log it writes, as it ends, what its wall
// showed, picture by picture (WallRecord); it exits with 4 when it cannot.
#include "engine/core/LatencyProbe.h"
#include "engine/core/PLAudioBuffer.h"
#include "engine/mixer/AudioMixer.h"
#include "engine/net/DatagramType.h"
#include "engine/service/RestClient.h"
#include "engine/session/PellimoreClient.h"
#include "engine/session/Receiver.h"
#include "engine/session/Sender.h"
#include "platform/Platform.h"
#include "tests/support/PeerCamera.h"
#include "tests/support/PeerWall.h"

#include "tests/e2e/PeerObserver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <sys/syscall.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int SampleRate = 48000;
constexpr double Pi = 3.14159265358979323846;
// The stream id both LAN instances use: a LAN peer is learned per stream id.
constexpr uint32_t LanStream = 777;

struct Options
{
    bool create = false;
    std::string sessionId;
    int frames = 128;
    double frequency = 440.0;
    double level = 0.5;
    // Non-zero: noise of this peak level on the right channel in place of the sine. A sine
    // alone packs into a fraction of what music takes; with noise a FLAC block is as large as
    // music's, two datagrams at 512 frames. Only the left channel is measured.
    double rightNoise = 0;
    int prebuffer = 4;
    int maxQueue = 30; // the jitter queue length above which it is shortened, as the user interface sets it
    int lanPort = 0;     // non-zero: open the LAN socket on this port and send there, not to the session
    int lanPeerPort = 0; // non-zero: send the first LAN datagram to this port, before any peer is known
    bool lanAndSession = false; // with lanPort: each block goes to the LAN peer and through Sender::send
    int pictureWidth = 0;       // non-zero: a wall and a camera for pictures of this size
    int pictureHeight = 0;
    PeerCamera::Pace camera;
    std::string wallLog;
    bool marker = false;
    double seconds = 0; // non-zero: end by itself after this long
    double expectFrequency = 0; // the remote sine's frequency: checks that none of it was lost
    bool stages = false;
    bool idle = false;
};

// LatencyProbe marks, kept in a preallocated table so that recording takes no lock.
struct StageMark
{
    int stage;
    uint32_t key;
    uint64_t ns;
};
constexpr size_t MaxStageMarks = size_t(1) << 20;
StageMark* stageMarks = nullptr;
std::atomic<size_t> stageMarkCount{0};

void recordStage(LatencyProbe::Stage stage, uint32_t key)
{
    const size_t i = stageMarkCount.fetch_add(1, std::memory_order_relaxed);
    if (i < MaxStageMarks)
        stageMarks[i] = {int(stage), key, Platform::performanceCounterNs()};
}

void printStages()
{
    LatencyProbe::install(nullptr);
    const size_t n = std::min(stageMarkCount.load(), MaxStageMarks);
    for (size_t i = 0; i < n; ++i)
        std::printf("STAGE %d %u %llu\n", stageMarks[i].stage, stageMarks[i].key,
                    static_cast<unsigned long long>(stageMarks[i].ns));
    std::fflush(stdout);
}

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--create")
            o.create = true;
        else if (a == "--join")
            o.sessionId = next();
        else if (a == "--frames")
            o.frames = std::stoi(next());
        else if (a == "--freq")
            o.frequency = std::stod(next());
        else if (a == "--level")
            o.level = std::stod(next());
        else if (a == "--right-noise")
            o.rightNoise = std::stod(next());
        else if (a == "--prebuffer")
            o.prebuffer = std::stoi(next());
        else if (a == "--max-queue")
            o.maxQueue = std::stoi(next());
        else if (a == "--lan-port")
            o.lanPort = std::stoi(next());
        else if (a == "--lan-peer-port")
            o.lanPeerPort = std::stoi(next());
        else if (a == "--lan-and-session")
            o.lanAndSession = true;
        else if (a == "--picture")
        {
            const std::string size = next();
            const size_t x = size.find('x');
            if (x == std::string::npos)
                return false;
            o.pictureWidth = std::stoi(size.substr(0, x));
            o.pictureHeight = std::stoi(size.substr(x + 1));
        }
        else if (a == "--camera-interval")
            o.camera.intervalMs = std::stoi(next());
        else if (a == "--camera-interval2")
            o.camera.otherIntervalMs = std::stoi(next());
        else if (a == "--pace-switch-every")
            o.camera.switchEvery = std::stoi(next());
        else if (a == "--late-every")
            o.camera.lateEvery = std::stoi(next());
        else if (a == "--late-ms")
            o.camera.lateMs = std::stoi(next());
        else if (a == "--wall-log")
            o.wallLog = next();
        else if (a == "--marker")
            o.marker = true;
        else if (a == "--seconds")
            o.seconds = std::stod(next());
        else if (a == "--expect-freq")
            o.expectFrequency = std::stod(next());
        else if (a == "--stages")
            o.stages = true;
        else if (a == "--idle")
            o.idle = true;
        else
            return false;
    }
    return (o.create || !o.sessionId.empty()) && o.frames > 0 && o.camera.intervalMs > 0
           && (o.camera.switchEvery == 0 || o.camera.otherIntervalMs > 0) && (o.wallLog.empty() || o.pictureWidth > 0);
}

// A figure of /proc/self/status, such as "VmRSS:" or "Threads:".
long processStatus(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

long residentKb()
{
    return processStatus("VmRSS:");
}

uint64_t nowNs()
{
    return Platform::performanceCounterNs();
}

class Observer : public PeerObserver
{
public:
    void resetVideo() override {}
    void pingMeasured(int ms) override
    {
        std::lock_guard<std::mutex> g(mutex);
        // Pings are measured on the network thread: its id lets a benchmark tell its CPU time apart.
        if (pings.empty())
        {
            std::printf("NETTHREAD %ld\n", long(syscall(SYS_gettid)));
            std::fflush(stdout);
        }
        pings.push_back(ms);
    }

    std::vector<int> pingTimes()
    {
        std::lock_guard<std::mutex> g(mutex);
        return pings;
    }

private:
    std::vector<int> pings;
};

// What arrived of the remote stream (the first one heard).
struct Stats
{
    int64_t stream = -1;
    long pulls = 0;          // pulls since the stream first played
    long gaps = 0;           // of them: no block, or a block that ran out (silent tail)
    long risingCrossings = 0;
    double sumSquares = 0;
    long samples = 0;
    float previous = 0;
    long rssStartKb = -1;
    // A sine obeys x[n] = 2 cos(w) x[n-1] - x[n-2]. With the silence of underruns left
    // out, every break of that rule is audio lost or altered on the way.
    double twoCos = 0;
    float history[2] = {0, 0};
    int historyLength = 0;
    long discontinuities = 0;

    void take(const PLAudioBuffer& b)
    {
        for (int i = 0; i < b.sampleCount; ++i)
        {
            const float s = b.left[i];
            if (previous < 0 && s >= 0)
                ++risingCrossings;
            previous = s;
            sumSquares += double(s) * s;
            if (twoCos != 0)
                follow(s);
        }
        samples += b.sampleCount;
        const int tail = std::min(4, b.sampleCount);
        bool silentTail = tail > 0;
        for (int i = b.sampleCount - tail; i < b.sampleCount; ++i)
            silentTail = silentTail && b.left[i] == 0.0f && b.right[i] == 0.0f;
        if (silentTail)
            ++gaps;
    }

    // A zero that does not continue the sine is the silence of an underrun: left out.
    void follow(float s)
    {
        if (historyLength == 2 && std::fabs(s - twoCos * history[1] + history[0]) > 1e-3)
        {
            if (s == 0.0f)
                return;
            ++discontinuities;
        }
        history[0] = history[1];
        history[1] = s;
        historyLength = std::min(historyLength + 1, 2);
    }

    // extra: further figures for the end of the line.
    void print(const std::vector<int>& pings, const std::string& extra) const
    {
        std::vector<int> sorted = pings;
        std::sort(sorted.begin(), sorted.end());
        const double seconds = double(samples) / SampleRate;
        std::printf("REPORT pings=%zu pingMedianMs=%d pulls=%ld gaps=%ld discontinuities=%ld frequency=%.2f rms=%.4f "
                    "rssKb=%ld rssStartKb=%ld threads=%ld%s\n",
                    pings.size(), sorted.empty() ? -1 : sorted[sorted.size() / 2], pulls, gaps, discontinuities,
                    seconds > 0 ? risingCrossings / seconds : 0.0, samples > 0 ? std::sqrt(sumSquares / samples) : 0.0,
                    residentKb(), rssStartKb, processStatus("Threads:"), extra.c_str());
        std::fflush(stdout);
    }
};
}

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options))
    {
        std::fprintf(stderr, "usage: session_peer (--create | --join ID) [--frames N] [--freq HZ] [--level L] "
                             "[--right-noise L] [--prebuffer BLOCKS] [--max-queue BLOCKS] "
                             "[--lan-port P [--lan-peer-port Q] [--lan-and-session]] "
                             "[--picture WxH [--camera-interval MS] [--camera-interval2 MS --pace-switch-every N] "
                             "[--late-every N --late-ms MS] [--wall-log PATH]] [--marker] [--seconds S] "
                             "[--expect-freq HZ] [--stages] [--idle]\n");
        return 1;
    }
    CurlGlobal curl;
    Observer observer;
    if (options.stages)
    {
        stageMarks = new StageMark[MaxStageMarks];
        LatencyProbe::install(&recordStage);
    }

    std::shared_ptr<PellimoreClient> client = PellimoreClient::getInstance();
    client->setObserver(&observer);
    // As the user interface does at session start: the send side exists, the latency is set.
    Sender* sender = client->getSender();
    client->getReceiver()->setLatency(options.prebuffer, options.maxQueue, true);
    std::unique_ptr<PeerWall> wall;
    std::unique_ptr<PeerCamera> camera;
    if (options.pictureWidth > 0)
    {
        wall = std::make_unique<PeerWall>(options.pictureWidth, options.pictureHeight);
        camera = std::make_unique<PeerCamera>(options.pictureWidth, options.pictureHeight, options.camera);
        client->setVideoReceiverObserver(wall.get());
    }
    if (options.lanPort != 0)
    {
        Socket::setBindPortForTests(options.lanPort);
        client->openLanSocket();
    }
    if (options.create)
        client->createSession("peer", "0123456789abcdef0123456789abcdef", SampleRate, options.frames, 24, 105, "de_DE",
                              false, "session_peer");
    else
        client->joinSession(options.sessionId);

    const int start = observer.waitForStart();
    if (start != 0)
    {
        PellimoreClient::stopInstance();
        return 2;
    }

    std::atomic<bool> quit{false};
    std::atomic<int> reports{0};
    std::atomic<long> cameraPictures{0};
    std::thread input([&] {
        std::string line;
        while (std::getline(std::cin, line) && line != "quit")
            if (line == "report")
                ++reports;
            else if (line.rfind("camera ", 0) == 0)
                cameraPictures = std::stol(line.substr(7));
        quit = true;
    });

    const uint32_t sendStream = uint32_t(AudioMixer::getInstance()->getChannelId("Send"));
    std::vector<float> left(size_t(options.frames)), right(size_t(options.frames));
    // Raw PCM for the LAN peer: all left samples, then all right samples.
    std::vector<uint8_t> pcm(size_t(options.frames) * 8);
    Stats stats;
    if (options.expectFrequency > 0)
        stats.twoCos = 2 * std::cos(2 * Pi * options.expectFrequency / SampleRate);
    double phase = 0;
    std::minstd_rand noise;
    const double step = 2 * Pi * options.frequency / SampleRate;
    const auto period = std::chrono::nanoseconds(int64_t(1e9 * options.frames / SampleRate));
    auto due = std::chrono::steady_clock::now();
    const auto end = due + std::chrono::milliseconds(int64_t(options.seconds * 1000));
    long block = 0;
    const long markerEvery = std::max(1L, long(SampleRate / 4 / options.frames)); // 4 markers a second
    int marker = 0;
    bool inMarker = false;
    int handledReports = 0;
    bool lanPeerKnown = false;

    while (!quit)
    {
        due += period;
        std::this_thread::sleep_until(due);
        if (!client->isRunning() || (options.seconds > 0 && due >= end))
            break;
        if (const long pictures = cameraPictures.exchange(0); camera && pictures > 0)
            camera->start(pictures);
        while (handledReports < reports)
        {
            ++handledReports;
            std::string extra = " blocks=" + std::to_string(block);
            if (wall)
                extra += " " + wall->figures() + " sent=" + std::to_string(camera->sent());
            stats.print(observer.pingTimes(), extra);
        }
        if (options.idle)
            continue;

        // Received side, as the audio callback pulls it.
        std::vector<PulledAudio> pulled;
        client->getReceiver()->pullAudio(options.frames, pulled);
        bool heard = false;
        for (const PulledAudio& p : pulled)
        {
            const PLAudioBuffer& b = *p.buffer;
            if (stats.stream < 0)
            {
                stats.stream = b.streamId;
                stats.rssStartKb = residentKb();
            }
            if (b.streamId == stats.stream)
            {
                heard = true;
                lanPeerKnown = true;
                if (options.marker)
                {
                    float peak = 0;
                    for (int i = 0; i < b.sampleCount; ++i)
                        peak = std::max(peak, b.left[i]);
                    const bool marked = peak > 0.25f;
                    if (marked && !inMarker)
                    {
                        std::printf("MARK_RECV %d %llu\n", int(std::lround(peak * 128)) - 64,
                                    static_cast<unsigned long long>(nowNs()));
                        std::fflush(stdout);
                    }
                    inMarker = marked;
                }
                else
                {
                    stats.take(b);
                }
            }
        }
        if (stats.stream >= 0 && !options.marker)
        {
            ++stats.pulls;
            if (!heard)
                ++stats.gaps;
        }

        // Send side: a continuous sine, or silence with a marker block four times a second.
        if (options.marker)
        {
            const bool mark = block % markerEvery == 0;
            // The marker's value names it: (64 + k) / 128, exact in 24 bits.
            const float value = mark ? float(64 + marker % 64) / 128.0f : 0.0f;
            std::fill(left.begin(), left.end(), value);
            std::fill(right.begin(), right.end(), value);
            if (mark)
            {
                std::printf("MARK_SENT %d %llu\n", marker % 64, static_cast<unsigned long long>(nowNs()));
                std::fflush(stdout);
                ++marker;
            }
        }
        else
        {
            for (int i = 0; i < options.frames; ++i)
            {
                left[size_t(i)] = right[size_t(i)] = float(options.level * std::sin(phase));
                if (options.rightNoise > 0)
                    right[size_t(i)] = float(options.rightNoise * (2.0 * noise() / noise.max() - 1.0));
                phase += step;
            }
            phase = std::fmod(phase, 2 * Pi);
        }
        if (options.lanPort == 0 || options.lanAndSession)
            sender->send(int(sendStream), left.data(), right.data(), options.frames);
        if (options.lanPort != 0)
        {
            std::memcpy(pcm.data(), left.data(), size_t(options.frames) * 4);
            std::memcpy(pcm.data() + size_t(options.frames) * 4, right.data(), size_t(options.frames) * 4);
            if (options.lanPeerPort != 0 && !lanPeerKnown)
                client->sendData(client->getLanSocket().get(), "127.0.0.1", options.lanPeerPort, pcm.data(),
                                 uint32_t(pcm.size()), LanStream, "LAN", 0, uint8_t(DatagramType::PcmAudio), false);
            else
                client->sendToLanPeer(LanStream, "LAN", 0, pcm.data(), uint32_t(pcm.size()));
        }
        ++block;
    }

    input.detach();
    if (camera)
        camera->stop();
    if (options.stages)
        printStages();
    std::weak_ptr<PellimoreClient> old = client;
    client.reset();
    PellimoreClient::stopInstance();
    for (int i = 0; i < 5000 && !old.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    AudioMixer::deleteInstance();
    // The send and receive workers end at their next pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!options.wallLog.empty() && !wall->saveRecord(options.wallLog))
        return 4;
    return old.expired() ? 0 : 3;
}
