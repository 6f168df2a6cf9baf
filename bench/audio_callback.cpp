// Cost of one device block of the audio road at 48 kHz: 64 and 128 frames with 1, 8 and 32
// remote streams, a strip with an empty chain per channel, both inputs on the "Send" bus.
// Printed as a share of the block period: median, 99.9th percentile and worst of 10 000
// blocks. The session's own sending (Sender::send) is left out: bench_session_paths measures
// it. Needs a display for JUCE's components (xvfb-run).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/AudioRoad.h"
#include "engine/mixer/AudioMixer.h"
#include "engine/mixer/AudioMixerObserver.h"
#include "engine/session/Receiver.h"
#include "tests/support/IgnoredChannelCommands.h"
#include "ui/mixer/AudioMixerComponent.h"

namespace
{
constexpr int SampleRate = 48000;
constexpr int Blocks = 10000;
constexpr int WarmUp = 200;

using Clock = std::chrono::steady_clock;

struct ReceiverSession : SessionAudio
{
    explicit ReceiverSession(Receiver& r) : receiver(r) {}
    bool isLive() override { return true; }
    int getSessionRate() override { return SampleRate; }
    bool pullAudio(int frames, std::vector<PulledAudio>& result) override { return receiver.pullAudio(frames, result); }
    void send(int, const float*, const float*, int) override {}
    void sendToLanPeer(uint32_t, const char*, uint16_t, const uint8_t*, uint32_t) override {}
    Receiver& receiver;
};

// Announces channels to the view as the message thread would, and runs received blocks'
// chains as MainComponent does.
struct ViewReports : AudioMixerObserver
{
    void channelAdded(uint32_t id, const std::string& name, int routing, bool enabled, float gain, int kind,
                      bool editable) override
    {
        view->addStrip(int(id), name, routing, enabled, gain, kind, editable, SampleRate, blockSize);
    }
    void channelRemoved(uint32_t) override {}
    void channelRenamed(uint32_t, const std::string&) override {}
    void channelBufferReady(int id, PLAudioBuffer& block) override
    {
        juce::MidiBuffer none;
        if (block.flagByte != 0)
            road->processBufferChain(id, block, none);
    }
    AudioMixerComponent* view = nullptr;
    AudioRoad* road = nullptr;
    int blockSize = 0;
};

void measure(int n, int streams)
{
    IgnoredChannelCommands commands;
    AudioMixerComponent view(&commands);
    AudioRoad road(view);
    ViewReports reports;
    reports.view = &view;
    reports.road = &road;
    reports.blockSize = n;
    Receiver receiver;
    receiver.setLatency(0, 100000, false);

    AudioMixer::deleteInstance();
    auto mixer = AudioMixer::getInstance();
    mixer->setObserver(&reports);
    road.prepare(std::make_unique<ReceiverSession>(receiver), SampleRate, n);

    std::vector<float> tone(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        tone[size_t(i)] = 0.3f * float(std::sin(2.0 * M_PI * 440.0 * i / SampleRate));
    std::vector<float> outL(static_cast<size_t>(n)), outR(static_cast<size_t>(n));
    float* outputs[2] = {outL.data(), outR.data()};
    const float* inputs[2] = {tone.data(), tone.data()};
    int32_t sequence = 0;
    auto feed = [&] {
        for (int s = 0; s < streams; ++s)
            receiver.decoded(sequence, 1000 + s, "remote", 1, 0, tone.data(), tone.data(), n, StreamSource::Server);
        ++sequence;
    };
    // The first blocks make the channels and their strips.
    for (int b = 0; b < WarmUp; ++b)
    {
        feed();
        road.process(inputs, 2, outputs, 2, n);
    }

    const double periodNs = 1.0e9 * n / SampleRate;
    std::vector<double> shares;
    shares.reserve(Blocks);
    for (int b = 0; b < Blocks; ++b)
    {
        feed();
        const auto start = Clock::now();
        road.process(inputs, 2, outputs, 2, n);
        const double ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
        shares.push_back(100.0 * ns / periodNs);
    }
    road.release();
    AudioMixer::deleteInstance();
    view.clearStrips();

    std::sort(shares.begin(), shares.end());
    std::printf("callback_%dframes_%dstreams_median %.3f %%_of_block\n", n, streams, shares[shares.size() / 2]);
    std::printf("callback_%dframes_%dstreams_p99.9 %.3f %%_of_block\n", n, streams,
                shares[shares.size() * 999 / 1000]);
    std::printf("callback_%dframes_%dstreams_worst %.3f %%_of_block\n", n, streams, shares.back());
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI gui;
    for (int n : {64, 128})
        for (int streams : {1, 8, 32})
            measure(n, streams);
    return 0;
}
