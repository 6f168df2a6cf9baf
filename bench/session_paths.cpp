// Cost per block of the session's audio paths at 48 kHz, 24 bits:
//  - send: Sender::send in a synchronous session, through FLAC level 8, the datagram
//    header, AES-256-CTR and queueing on the server socket;
//  - receive: a captured datagram through PellimoreClient::datagramReceived, that is
//    decryption, reassembly, FLAC decoding and insertion into the jitter queue.
// The session runs against the reference service, with a test socket as its server.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench/BenchSession.h"
#include "engine/service/RestClient.h"
#include "engine/session/PellimoreClient.h"
#include "engine/session/Receiver.h"
#include "engine/session/Sender.h"
#include "engine/session/SessionObserver.h"
#include "tests/support/QuietObserver.h"
#include "tests/support/RefService.h"
#include "tests/support/TestDatagramCodec.h"
#include "tests/support/UdpPeer.h"

namespace
{
constexpr int Runs = 21;
constexpr int BlocksPerRun = 100;
constexpr int SampleRate = 48000;

using Clock = std::chrono::steady_clock;

// Outlives the client, whose destructor still calls it after its last handle has gone.
QuietObserver observer;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A program-like signal, so that FLAC has real work: two partials and a little noise.
struct Signal
{
    std::vector<float> left;
    std::vector<float> right;

    Signal(int frames, int block)
        : left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames))
    {
        uint32_t noise = 12345u + static_cast<uint32_t>(block);
        for (int i = 0; i < frames; ++i)
        {
            const double t = static_cast<double>(block * frames + i) / SampleRate;
            noise = noise * 1664525u + 1013904223u;
            const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.01;
            left[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 1375 * t) + n);
            right[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 330 * t) + n);
        }
    }
};

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Median over runs of the median send cost per block in a run, in microseconds. The datagrams of the
// last run are captured for the receive path.
double measureSend(Sender& sender, int streamId, int frames, UdpPeer& server,
                   std::vector<std::vector<uint8_t>>& captured)
{
    std::vector<Signal> blocks;
    for (int b = 0; b < BlocksPerRun; ++b)
        blocks.emplace_back(frames, b);
    sender.setSamplesPerBuffer(frames);
    for (int b = 0; b < 10; ++b)  // the stream's encoder is made here
        sender.send(streamId, blocks[b].left.data(), blocks[b].right.data(), frames);

    std::vector<double> perBlock;
    for (int run = 0; run < Runs; ++run)
    {
        captured.clear();
        std::vector<uint8_t> datagram;
        while (server.receive(datagram, 50))
        {
        }
        std::vector<double> times;
        for (int b = 0; b < BlocksPerRun; ++b)
        {
            const Clock::time_point start = Clock::now();
            sender.send(streamId, blocks[b].left.data(), blocks[b].right.data(), frames);
            times.push_back(secondsSince(start) * 1e6);
            // Keep the test server's receive buffer from overflowing.
            while (server.receive(datagram, 0))
                if (datagram.size() >= 44)
                    captured.push_back(datagram);
        }
        perBlock.push_back(median(times));
    }
    std::vector<uint8_t> datagram;
    while (server.receive(datagram, 200))
        if (datagram.size() >= 44)
            captured.push_back(datagram);
    return median(perBlock);
}

double measureReceive(PellimoreClient& client, Receiver& receiver, uint32_t streamId, int frames,
                      const std::vector<std::vector<uint8_t>>& datagrams)
{
    receiver.setLatency(0, 30, true);
    std::vector<double> perBlock;
    std::vector<PulledAudio> pulled;
    for (int run = 0; run < Runs + 1; ++run)
    {
        // Replayed sequence numbers would be late for the old queue: start the stream afresh.
        receiver.removeStream(streamId);
        std::vector<double> times;
        for (const std::vector<uint8_t>& d : datagrams)
        {
            const Clock::time_point start = Clock::now();
            client.datagramReceived(client.getSendSocket(), d.data(), static_cast<uint32_t>(d.size()), "127.0.0.1",
                                    0);
            times.push_back(secondsSince(start) * 1e6);
            pulled.clear();
            receiver.pullAudio(frames, pulled);
        }
        if (run > 0)  // the first run makes the stream's worker and decoder
            perBlock.push_back(median(times));
    }
    return median(perBlock);
}
}

int main()
{
    CurlGlobal curl;
    RefService service;
    if (!service.exportIfStarted())
        return 1;
    UdpPeer server;
    TestDatagramCodec wire;

    // 64 samples per buffer: a synchronous session, so that each path runs on the caller's
    // thread from start to end.
    std::shared_ptr<PellimoreClient> client = startBenchSession(service, wire, server, observer, SampleRate, 64);
    if (client == nullptr || !client->isSynchronous())
    {
        std::fprintf(stderr, "the session did not start\n");
        return 1;
    }

    Sender* sender = client->getSender();
    Receiver* receiver = client->getReceiver();
    for (int frames : {64, 128})
    {
        std::vector<std::vector<uint8_t>> captured;
        const int streamId = 1000 + frames;
        const double send = measureSend(*sender, streamId, frames, server, captured);
        std::printf("send_path_per_block_%df %.2f us\n", frames, send);
        if (captured.empty())
        {
            std::fprintf(stderr, "no datagram reached the test server\n");
            return 1;
        }
        size_t bytes = 0;
        for (const std::vector<uint8_t>& d : captured)
            bytes += d.size();
        std::printf("send_datagram_bytes_%df %.0f bytes\n", frames, static_cast<double>(bytes) / captured.size());
        const double receive = measureReceive(*client, *receiver, static_cast<uint32_t>(streamId), frames, captured);
        std::printf("receive_path_per_block_%df %.2f us\n", frames, receive);
    }

    std::weak_ptr<PellimoreClient> old = client;
    client.reset();
    PellimoreClient::stopInstance();
    // The process must not end while the old client still releases its sockets.
    for (int i = 0; i < 5000 && (!old.expired() || observer.resets.load() == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}
