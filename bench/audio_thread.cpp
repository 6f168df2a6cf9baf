// What the audio callback's engine calls cost on the audio thread: Sender::send,
// Receiver::pullAudio and the mixer's per-block calls (addBuffer per stream,
// mixIntoChannel, clearBuffers), at 64 frames (synchronous session) and at 128 frames, with
// 1 and 8 streams; send hands each block to its stream's encoding worker in both. Per
// operation: heap allocations and frees per call (this thread's only, counted by replaced
// malloc/free, so C libraries count too), median and maximum microseconds over 100 000
// calls, and the slowest first block of a stream (for the mixer: a new remote stream's
// first block). Blocks are sent 10 times faster than real time, so the workers run
// alongside as they would in a session.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSession.h"
#include "engine/core/PLAudioBuffer.h"
#include "engine/mixer/AudioMixer.h"
#include "engine/service/CurlGlobal.h"
#include "engine/session/PellimoreClient.h"
#include "engine/session/Receiver.h"
#include "engine/session/Sender.h"
#include "engine/session/SessionObserver.h"
#include "tests/support/HeapCalls.h"
#include "tests/support/RefService.h"
#include "tests/support/TestDatagramCodec.h"
#include "tests/support/UdpPeer.h"

namespace
{
constexpr int Calls = 100000;
constexpr int SampleRate = 48000;
using Clock = std::chrono::steady_clock;

class QuietObserver : public SessionObserver
{
public:
    void sessionStarted(const SessionSettings*) override {}
    void sessionEnded() override {}
    void errorOccurred(int) override {}
    void resetVideo() override {}
    void pingMeasured(int) override {}
};
QuietObserver observer;

struct Figures
{
    std::vector<double> us;
    uint64_t allocs = 0;
    uint64_t freed = 0;
    double firstUs = 0;
    uint64_t firstAllocs = 0;

    void print(const std::string& name) const
    {
        std::vector<double> sorted = us;
        std::sort(sorted.begin(), sorted.end());
        const double calls = double(sorted.size());
        std::printf("%s_allocs_per_call %.3f allocs\n", name.c_str(), double(allocs) / calls);
        std::printf("%s_frees_per_call %.3f frees\n", name.c_str(), double(freed) / calls);
        std::printf("%s_median %.2f us\n", name.c_str(), sorted[sorted.size() / 2]);
        std::printf("%s_p99.9 %.2f us\n", name.c_str(), sorted[size_t(calls * 0.999)]);
        std::printf("%s_max %.2f us\n", name.c_str(), sorted.back());
        std::printf("%s_first_block %.2f us\n", name.c_str(), firstUs);
        std::printf("%s_first_block_allocs %.0f allocs\n", name.c_str(), double(firstAllocs));
        std::fflush(stdout);
    }
};

// Times one call and counts this thread's heap traffic during it.
template <typename F>
double timed(F&& call, uint64_t& allocs, uint64_t& freed)
{
    const uint64_t a = heapAllocations(), f = heapFrees();
    const Clock::time_point start = Clock::now();
    call();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    allocs += heapAllocations() - a;
    freed += heapFrees() - f;
    return us;
}

void spinUntil(Clock::time_point t)
{
    while (Clock::now() < t)
    {
    }
}

void measure(PellimoreClient& client, int frames, int streams, int firstStream)
{
    const std::string tag = std::to_string(frames) + "f_" + std::to_string(streams) + "s";
    std::vector<float> left(static_cast<size_t>(frames));
    std::vector<float> right(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
    {
        left[size_t(i)] = float(0.4 * std::sin(i * 0.05));
        right[size_t(i)] = float(0.3 * std::sin(i * 0.07));
    }

    // Send side.
    Sender* sender = client.getSender();
    Figures send;
    for (int s = 0; s < streams; ++s)
    {
        uint64_t a = 0, f = 0;
        send.firstUs = std::max(send.firstUs, timed([&] { sender->send(firstStream + s, left.data(), right.data(), frames); }, a, f));
        send.firstAllocs = std::max(send.firstAllocs, a);
    }
    send.us.reserve(Calls);
    const auto period = std::chrono::nanoseconds(int64_t(1e8 * frames / SampleRate));  // 10x real time
    Clock::time_point due = Clock::now();
    for (int call = 0; call < Calls; ++call)
    {
        const int s = call % streams;
        if (s == 0)
            spinUntil(due += period);
        send.us.push_back(timed([&] { sender->send(firstStream + s, left.data(), right.data(), frames); },
                                send.allocs, send.freed));
    }
    send.print("send_" + tag);

    // Receive side and mixer: every stream gets one decoded block before each pull, as its
    // worker would deliver it (not timed).
    Receiver* receiver = client.getReceiver();
    receiver->setLatency(0, 30, true);
    std::shared_ptr<AudioMixer> mixer = AudioMixer::getInstance();
    const int master = mixer->getChannelId("Master");
    PLAudioBuffer out(frames, master, "Master", StreamSource::Local);
    std::vector<PulledAudio> pulled;
    pulled.reserve(size_t(streams));
    Figures pull, mix;
    pull.us.reserve(Calls);
    mix.us.reserve(Calls);
    const int receiveBase = firstStream + 500;
    for (int call = -1; call < Calls; ++call)
    {
        for (int s = 0; s < streams; ++s)
            receiver->decoded(call + 1, receiveBase + s, "Remote stream name", 0, 0, left.data(), right.data(), frames,
                              StreamSource::Server);
        pulled.clear();
        uint64_t a = 0, f = 0;
        const double pullUs = timed([&] { receiver->pullAudio(frames, pulled); }, a, f);
        uint64_t ma = 0, mf = 0;
        const double mixUs = timed(
            [&] {
                for (PulledAudio& p : pulled)
                    mixer->addBuffer(std::move(p.buffer), p.queueLength, ChannelRouting::Master);
                mixer->mixIntoChannel(out);
                mixer->clearBuffers();
            },
            ma, mf);
        if (call < 0)
        {
            pull.firstUs = pullUs;
            pull.firstAllocs = a;
            mix.firstUs = mixUs;
            mix.firstAllocs = ma;
            continue;
        }
        pull.us.push_back(pullUs);
        pull.allocs += a;
        pull.freed += f;
        mix.us.push_back(mixUs);
        mix.allocs += ma;
        mix.freed += mf;
    }
    pull.print("pull_" + tag);
    mix.print("mixer_block_" + tag);
    for (int s = 0; s < streams; ++s)
        receiver->removeStream(uint32_t(receiveBase + s));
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
    int firstStream = 1000;
    for (int frames : {64, 128})
    {
        std::shared_ptr<PellimoreClient> client = startBenchSession(service, wire, server, observer, SampleRate, frames);
        if (!client)
        {
            std::fprintf(stderr, "the session did not start\n");
            return 1;
        }
        for (int streams : {1, 8})
        {
            measure(*client, frames, streams, firstStream);
            firstStream += 1000;
        }
        std::weak_ptr<PellimoreClient> old = client;
        client.reset();
        PellimoreClient::stopInstance();
        for (int i = 0; i < 5000 && !old.expired(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        AudioMixer::deleteInstance();
    }
    return 0;
}
