// How long reassembly holds an audio message whose number before it is missing, on the
// client's own network thread: a session at 48 kHz whose server is a test socket sends one
// audio message a block, numbered in one series with a sibling stream of the same sender
// whose datagram before every tenth audio message is lost. Each message's delay is from its
// send to its hand-on (LatencyProbe's Received mark); the figures are the messages after a
// lost number, less the usual delay of the others, in microseconds and in blocks. "flood"
// adds another member's datagrams at about 20000 a second, so that nearly every pass of the
// network loop reads one.
#include "bench/BenchSession.h"
#include "engine/core/LatencyProbe.h"
#include "engine/service/RestClient.h"
#include "engine/session/PellimoreClient.h"
#include "engine/session/SessionObserver.h"
#include "platform/Platform.h"
#include "tests/support/QuietObserver.h"
#include "tests/support/RefService.h"
#include "tests/support/TestDatagramCodec.h"
#include "tests/support/UdpPeer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr int SampleRate = 48000;
constexpr int Messages = 2000;
constexpr int LostEvery = 10;
constexpr uint32_t Ring = 1 << 16;
constexpr uint32_t AudioStream = 5001;
constexpr uint32_t SiblingStream = 5002;
constexpr uint32_t FloodStream = 7001;
// The flood's numbers start here, far above the sender's.
constexpr uint32_t FloodNumbers = 1u << 30;

using Clock = std::chrono::steady_clock;

// Outlives the clients, whose destructors still call it after their last handle has gone.
QuietObserver observer;

std::array<std::atomic<uint64_t>, Ring> handedOn{};

void recordHandOn(LatencyProbe::Stage stage, uint32_t key)
{
    if (stage == LatencyProbe::Received && key < FloodNumbers)
        handedOn[key % Ring].store(Platform::performanceCounterNs(), std::memory_order_relaxed);
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// Another member's datagrams, numbered far from the sender's, in bursts of 20 a millisecond,
// through the server's socket (the client's is connected to it).
class Flood
{
public:
    Flood(UdpPeer& server, const TestDatagramCodec& wire, int clientPort)
        : thread([this, &server, &wire, clientPort] { run(server, wire, clientPort); })
    {
    }
    ~Flood()
    {
        running.store(false);
        thread.join();
    }

private:
    void run(UdpPeer& server, const TestDatagramCodec& wire, int clientPort)
    {
        WireDatagram d;
        d.streamId = FloodStream;
        d.name = "flood";
        // Not a type the client plays or shows: reassembled and passed over.
        d.typeCode = 200;
        d.payload.assign(64, 1);
        uint32_t sequence = FloodNumbers;
        while (running.load())
        {
            for (int i = 0; i < 20; ++i)
            {
                d.sequence = sequence++;
                server.sendTo(clientPort, wire.encode(d, true));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::atomic<bool> running{true};
    std::thread thread;
};

bool startSession(RefService& service, UdpPeer& server, const TestDatagramCodec& wire, int frames, int& clientPort)
{
    const std::shared_ptr<PellimoreClient> client =
        startBenchSession(service, wire, server, observer, SampleRate, frames);
    if (client == nullptr)
        return false;
    // The registration tells the client's port; what an earlier client sent is passed over.
    std::vector<uint8_t> datagram;
    const std::vector<uint8_t> registration(wire.password().begin(), wire.password().end());
    while (client->getStopState() == ClientRunState::Running && server.receive(datagram, 5000, &clientPort))
        if (datagram == registration)
            return true;
    return false;
}

void endSession()
{
    const int resets = observer.resets.load();
    std::weak_ptr<PellimoreClient> old = PellimoreClient::getInstance();
    PellimoreClient::stopInstance();
    // The next session must not start while the old client still releases its sockets.
    for (int i = 0; i < 5000 && (!old.expired() || observer.resets.load() == resets); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void measure(UdpPeer& server, const TestDatagramCodec& wire, int clientPort, int frames, bool flooded,
             uint32_t& sequence)
{
    std::unique_ptr<Flood> flood;
    if (flooded)
        flood = std::make_unique<Flood>(server, wire, clientPort);
    const auto block = std::chrono::nanoseconds(1000000000LL * frames / SampleRate);
    WireDatagram audio;
    audio.streamId = AudioStream;
    audio.name = "audio";
    audio.typeCode = 104;  // raw PCM
    audio.payload.assign(size_t(frames) * 2 * sizeof(float), 0);
    WireDatagram sibling = audio;
    sibling.streamId = SiblingStream;
    sibling.name = "sibling";

    std::vector<uint64_t> sent(Messages);
    std::vector<uint32_t> numbers(Messages);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < Messages; ++i)
    {
        std::this_thread::sleep_until(start + i * block);
        sibling.sequence = sequence++;
        if (i % LostEvery != LostEvery - 1)
            server.sendTo(clientPort, wire.encode(sibling, true));
        audio.sequence = sequence++;
        numbers[size_t(i)] = audio.sequence;
        sent[size_t(i)] = Platform::performanceCounterNs();
        server.sendTo(clientPort, wire.encode(audio, true));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    flood.reset();

    std::vector<double> usual;
    std::vector<double> afterLost;
    int missing = 0;
    // The first messages make the stream's worker and decoder.
    for (int i = 100; i < Messages; ++i)
    {
        const uint64_t at = handedOn[numbers[size_t(i)] % Ring].load();
        if (at < sent[size_t(i)])
        {
            ++missing;
            continue;
        }
        const double us = double(at - sent[size_t(i)]) / 1000.0;
        (i % LostEvery == LostEvery - 1 ? afterLost : usual).push_back(us);
    }
    const double base = percentile(usual, 0.5);
    const double blockUs = 1e6 * frames / SampleRate;
    const char* label = flooded ? "flood" : "quiet";
    std::printf("audio_hold_%df_%s_usual_delay median %.0f us p99 %.0f us\n", frames, label, base,
                percentile(usual, 0.99));
    for (const double p : {0.5, 0.99, 1.0})
    {
        const double held = percentile(afterLost, p) - base;
        std::printf("audio_hold_%df_%s_after_lost_number %s %.0f us %.2f blocks\n", frames, label,
                    p == 0.5 ? "median" : p == 1.0 ? "max" : "p99", held, held / blockUs);
    }
    if (missing > 0)
        std::printf("audio_hold_%df_%s_not_handed_on %d messages\n", frames, label, missing);
    std::fflush(stdout);
}
}

int main()
{
    CurlGlobal curl;
    RefService service;
    if (!service.exportIfStarted())
        return 1;
    LatencyProbe::install(&recordHandOn);
    UdpPeer server;
    TestDatagramCodec wire;
    for (const int frames : {64, 128})
    {
        int clientPort = 0;
        if (!startSession(service, server, wire, frames, clientPort))
        {
            std::fprintf(stderr, "the session did not start\n");
            return 1;
        }
        uint32_t sequence = 1;
        for (const bool flooded : {false, true})
            measure(server, wire, clientPort, frames, flooded, sequence);
        endSession();
    }
    return 0;
}
