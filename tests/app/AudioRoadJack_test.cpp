// The audio road on a real JACK server with the dummy backend, joined to a session that a
// session_peer process created through the reference service: a 440 Hz sine given to the
// road's inputs reaches the peer whole, and the peer's 660 Hz sine comes out of the road's
// outputs at the right frequency and level, without gaps, for 30 s.
#include <gtest/gtest.h>

#include <juce_audio_devices/juce_audio_devices.h>

#include "app/AudioRoad.h"
#include "app/ClientSessionAudio.h"
#include "engine/mixer/AudioMixer.h"
#include "engine/session/PellimoreClient.h"
#include "engine/session/SessionObserver.h"
#include "tests/support/IgnoredChannelCommands.h"
#include "tests/support/JackServer.h"
#include "tests/support/PeerProcess.h"
#include "ui/setup/DeviceScan.h"
#include "tests/support/RefService.h"
#include "tests/support/Sanitizers.h"
#include "tests/ui/UiTest.h"
#include "ui/mixer/AudioMixerComponent.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

namespace
{
constexpr int Rate = 48000;
constexpr int Frames = 128;
constexpr int Seconds = 30;

// Notes the outcome of joinSession() for the test to poll; atomic, so it may be reported on
// another thread.
struct StartObserver : SessionObserver
{
    void sessionStarted(const SessionSettings*) override { started = true; }
    void sessionEnded() override {}
    void errorOccurred(int code) override { error = code; }
    void resetVideo() override {}
    void pingMeasured(int) override {}
    std::atomic<bool> started { false };
    std::atomic<int> error { 0 };
};

// The device callback as MainComponent is: the road prepared when the device starts, a sine
// in place of the inputs, the first output kept for the analysis.
struct RoadCallback : juce::AudioIODeviceCallback
{
    // Room for 50 s, 2400000 samples, taken here so that the audio callback does not allocate for
    // it. The test needs 35 s; once the room is full, playing goes on without capture.
    explicit RoadCallback(AudioRoad& r) : road(r), captured(size_t(Rate) * (Seconds + 20)) {}

    void audioDeviceAboutToStart(juce::AudioIODevice* device) override
    {
        const int rate = int(device->getCurrentSampleRate());
        const int block = device->getCurrentBufferSizeSamples();
        // Prepared with what the device really runs at, which need not be the Rate and Frames
        // asked for.
        road.prepare(std::make_unique<ClientSessionAudio>(PellimoreClient::getInstance(), rate), rate, block);
        sine.assign(size_t(block), 0.0f);
    }
    void audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int numOutputs, int n,
                                          const juce::AudioIODeviceCallbackContext&) override
    {
        if (n > int(sine.size()))
            return;
        // phase runs on across blocks, so the sine has no step at a block border that the peer
        // would count as a discontinuity.
        for (int i = 0; i < n; ++i)
            sine[size_t(i)] = 0.5f * float(std::sin(2.0 * M_PI * 440.0 * double(phase++) / Rate));
        const float* inputs[2] = { sine.data(), sine.data() };
        road.process(inputs, 2, outputs, numOutputs, n);
        // This callback is the one writer of written, so relaxed is enough to read it back; the
        // release store below pairs with the test's acquire loads and makes the copied samples
        // visible with the count.
        const size_t at = written.load(std::memory_order_relaxed);
        if (numOutputs >= 1 && at + size_t(n) <= captured.size())
        {
            std::copy(outputs[0], outputs[0] + n, captured.begin() + long(at));
            written.store(at + size_t(n), std::memory_order_release);
        }
    }
    void audioDeviceStopped() override { road.release(); }

    AudioRoad& road;
    std::vector<float> sine;
    std::vector<float> captured;
    std::atomic<size_t> written { 0 };
    long phase = 0;
};

// Reads words such as rms=0.35 into name and number and passes over words without '='. A value
// that is no number makes stod throw.
std::map<std::string, double> parseReport(const std::string& line)
{
    std::map<std::string, double> r;
    std::istringstream in(line);
    std::string item;
    while (in >> item)
        if (const size_t eq = item.find('='); eq != std::string::npos)
            r[item.substr(0, eq)] = std::stod(item.substr(eq + 1));
    return r;
}

// The channel has to exist, since the lookup is not checked; the gain is changed under the mixer's
// own lock.
void setGain(const char* channel, float gain)
{
    auto mixer = AudioMixer::getInstance();
    ScopedCriticalSection guard(&mixer->getLock());
    mixer->getChannel(uint32_t(mixer->getChannelId(channel)))->gain = gain;
}
} // namespace

TEST(AudioRoadJack, ASineGoesEachWayThroughTheSessionWithoutGaps)
{
    RefService service;
    ASSERT_TRUE(service.started());
    service.exportApiUrl();
    JackServer jack(Rate, Frames);
    ASSERT_TRUE(jack.isRunning());

    PeerProcess peer({ SESSION_PEER, "--create", "--frames", std::to_string(Frames), "--freq", "660", "--level",
                       "0.3", "--prebuffer", "4", "--max-queue", "500", "--expect-freq", "440" });
    std::string line;
    ASSERT_TRUE(peer.readLine("SESSION ", line, 30000));
    // The line still has its prefix, and "SESSION " is 8 characters long.
    const std::string sessionId = line.substr(8);

    // Starts from a new mixer, so that gains set by an earlier test in this process do not count.
    AudioMixer::deleteInstance();
    AudioMixer::getInstance()->setObserver(nullptr);
    setGain("Master", 1.0f);
    setGain("Send", 1.0f);
    StartObserver observer;
    auto client = PellimoreClient::getInstance();
    client->setObserver(&observer);
    client->getReceiver()->setLatency(4, 500, true);
    client->joinSession(sessionId);
    // An error ends the wait too, so a refused join fails at once and not after 30 s.
    ASSERT_TRUE(pumpUntil([&] { return observer.started.load() || observer.error.load() != 0; }, 30000));
    ASSERT_EQ(observer.error.load(), 0);

    std::unique_ptr<juce::AudioIODeviceType> type(juce::AudioIODeviceType::createAudioIODeviceType_JACK());
    // The device may not be listed on the first scan, so the scan is repeated.
    ASSERT_TRUE(pumpUntil([&] {
        scanDevices(*type);
        return type->getDeviceNames(false).contains("system");
    }, 30000));
    std::unique_ptr<juce::AudioIODevice> device(type->createDevice("system", "system"));
    ASSERT_NE(device, nullptr);
    juce::BigInteger channels;
    channels.setRange(0, 2, true);
    ASSERT_EQ(device->open(channels, channels, Rate, Frames), juce::String());

    IgnoredChannelCommands commands;
    AudioMixerComponent view(&commands);
    AudioRoad road(view);
    RoadCallback callback(road);
    device->start(&callback);
    // 5 s more than are judged: 35 s are 1680000 samples, and the analysis takes the last 1440000,
    // which leaves the start-up out.
    const size_t wanted = size_t(Rate) * (Seconds + 5);
    EXPECT_TRUE(pumpUntil([&] { return callback.written.load(std::memory_order_acquire) >= wanted; },
                          (Seconds + 40) * 1000));
    // Asked for while the device still plays, so that stopping it cannot count as a gap in the
    // peer's figures.
    peer.writeLine("report");
    ASSERT_TRUE(peer.readLine("REPORT ", line, 10000));
    // The device goes first: its callback uses the client and the mixer, which are taken down
    // below.
    device->stop();
    device->close();
    peer.writeLine("quit");
    peer.wait(20000);
    client->setObserver(nullptr);
    PellimoreClient::stopInstance();
    AudioMixer::deleteInstance();

    // The peer heard our sine whole, with the "Send" gain of 1.
    const auto heard = parseReport(line);
    EXPECT_NEAR(heard.at("frequency"), 440.0, 440.0 * 0.02);

    // The last 30 s of what we played: the peer's sine at the new channel's gain of 0.5.
    const size_t end = callback.written.load(std::memory_order_acquire);
    ASSERT_GE(end, size_t(Rate) * Seconds);
    const std::vector<float> played(callback.captured.begin() + long(end - size_t(Rate) * Seconds),
                                    callback.captured.begin() + long(end));
    int rising = 0;
    double energy = 0.0;
    int silentBlocks = 0;
    for (size_t i = 0; i < played.size(); ++i)
    {
        energy += double(played[i]) * played[i];
        // One rising zero crossing per period: 660 Hz for 30 s makes about 19800, and 2 percent
        // allows 13.2 Hz either way.
        rising += i > 0 && played[i - 1] < 0.0f && played[i] >= 0.0f;
    }
    // A 660 Hz period is about 73 samples, so a block of 128 exact zeros cannot be part of the
    // sine. 30 s make 11250 blocks.
    for (size_t b = 0; b + Frames <= played.size(); b += Frames)
        silentBlocks += std::all_of(played.begin() + long(b), played.begin() + long(b + Frames),
                                    [](float s) { return s == 0.0f; });
    EXPECT_NEAR(rising / double(Seconds), 660.0, 660.0 * 0.02);
    if (sanitizedBuild)
    {
        std::cout << silentBlocks << " silent blocks (level and gaps not judged in a sanitized build)" << std::endl;
        return;
    }
    EXPECT_NEAR(heard.at("rms"), 0.5 / std::sqrt(2.0), 0.5 / std::sqrt(2.0) * 0.05);
    EXPECT_EQ(heard.at("discontinuities"), 0);
    // The peer's level of 0.3 times the channel gain of 0.5 is a peak of 0.15; divided by the root
    // of 2 that is an rms of about 0.106.
    const double rms = 0.3 * 0.5 / std::sqrt(2.0);
    EXPECT_NEAR(std::sqrt(energy / double(played.size())), rms, rms * 0.05);
    EXPECT_EQ(silentBlocks, 0) << "gaps in the played audio";
}
