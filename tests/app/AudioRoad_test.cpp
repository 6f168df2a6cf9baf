// The device callback's work driven with synthetic blocks against a real AudioMixer and a real
// Receiver fed with decoded blocks: rates and resampling, the limiter, the "Master" gain, the
// gating, MIDI, and what goes to the session and to the LAN peer.
#include <gtest/gtest.h>

#include "app/AudioRoad.h"
#include "app/ClientSessionAudio.h"
#include "engine/mixer/AudioMixer.h"
#include "engine/mixer/AudioMixerObserver.h"
#include "engine/net/DatagramHeader.h"
#include "engine/net/DatagramType.h"
#include "engine/session/PellimoreClient.h"
#include "engine/session/Receiver.h"
#include "tests/support/IgnoredChannelCommands.h"
#include "tests/support/TestDatagramCodec.h"
#include "tests/ui/UiTest.h"
#include "ui/mixer/AudioMixerComponent.h"

#include <array>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace
{
// The session as the road sees it: pulls go to a real Receiver, what leaves is recorded.
struct TestSession : SessionAudio
{
    explicit TestSession(Receiver& r) : receiver(r) {}

    bool isLive() override { return live; }
    int getSessionRate() override { return rate; }
    bool pullAudio(int frames, std::vector<PulledAudio>& result) override
    {
        pulls.push_back(frames);
        return receiver.pullAudio(frames, result);
    }
    void send(int streamId, const float* left, const float* right, int count) override
    {
        sent.push_back({ streamId, std::vector<float>(left, left + count), std::vector<float>(right, right + count) });
    }
    void sendToLanPeer(uint32_t streamId, const char* name, uint16_t flagWord, const uint8_t* data,
                       uint32_t length) override
    {
        lanSent.push_back({ streamId, name, flagWord, std::vector<uint8_t>(data, data + length) });
    }

    struct Sent
    {
        int streamId;
        std::vector<float> left, right;
    };
    struct LanSent
    {
        uint32_t streamId;
        std::string name;
        uint16_t flagWord;
        std::vector<uint8_t> data;
    };
    Receiver& receiver;
    bool live = true;
    int rate = 48000;
    std::vector<int> pulls;
    std::vector<Sent> sent;
    std::vector<LanSent> lanSent;
};

struct ChainOnReady : AudioMixerObserver
{
    void channelAdded(uint32_t, const std::string&, int, bool, float, int, bool) override {}
    void channelRemoved(uint32_t) override {}
    void channelRenamed(uint32_t, const std::string&) override {}
    void channelBufferReady(int id, PLAudioBuffer& block) override
    {
        juce::MidiBuffer none;
        if (block.flagByte != 0)
            road->processBufferChain(id, block, none);
    }
    AudioRoad* road = nullptr;
};

constexpr uint32_t remoteId = 4242;

class AudioRoadTest : public testing::Test
{
protected:
    void SetUp() override
    {
        AudioMixer::deleteInstance();
        mixer = AudioMixer::getInstance();
        reports.road = &road;
        mixer->setObserver(&reports);
        masterId = mixer->getChannelId("Master");
        sendId = mixer->getChannelId("Send");
        setChannel(masterId, [](Channel& c) { c.gain = 1.0f; });
        setChannel(sendId, [](Channel& c) { c.gain = 1.0f; });
        receiver.setLatency(0, 1000, false);
        prepare(48000, 48000, 256);
    }
    void TearDown() override
    {
        road.release();
        AudioMixer::deleteInstance();
    }

    // Pulls go to the fixture's Receiver unless another is given.
    void prepare(int sessionRate, int deviceRate, int block, Receiver* from = nullptr)
    {
        auto made = std::make_unique<TestSession>(from != nullptr ? *from : receiver);
        session = made.get();
        session->rate = sessionRate;
        road.prepare(std::move(made), deviceRate, block);
    }
    void feed(const std::vector<float>& left, const std::vector<float>& right, uint32_t id = remoteId)
    {
        receiver.decoded(sequence++, int32_t(id), "remote", 1, 0, left.data(), right.data(), int32_t(left.size()),
                         StreamSource::Server);
    }
    void feedConstant(float value, int frames, uint32_t id = remoteId)
    {
        const std::vector<float> samples(size_t(frames), value);
        feed(samples, samples, id);
    }
    void setChannel(uint32_t id, const std::function<void(Channel&)>& change)
    {
        ScopedCriticalSection guard(&mixer->getLock());
        Channel* channel = mixer->getChannel(id);
        ASSERT_NE(channel, nullptr);
        change(*channel);
    }
    // One device block; the two outputs start at a marker value to show what was written.
    std::array<std::vector<float>, 2> run(int n, const std::vector<float>* input = nullptr, int numOutputs = 2)
    {
        std::array<std::vector<float>, 2> out { std::vector<float>(size_t(n), 7.0f),
                                                std::vector<float>(size_t(n), 7.0f) };
        float* outputs[2] = { out[0].data(), out[1].data() };
        const float* inputs[2] = { input != nullptr ? input->data() : nullptr,
                                   input != nullptr ? input->data() : nullptr };
        road.process(input != nullptr ? inputs : nullptr, input != nullptr ? 2 : 0, outputs, numOutputs, n);
        return out;
    }
    size_t pendingCount()
    {
        std::vector<PLAudioBuffer*> list;
        for (int routing : { 2, 3, 4, 5 })
            mixer->collectBuffers(list, routing);
        return list.size();
    }

    IgnoredChannelCommands commands;
    AudioMixerComponent view { &commands };
    AudioRoad road { view };
    ChainOnReady reports;
    Receiver receiver;
    TestSession* session = nullptr;
    std::shared_ptr<AudioMixer> mixer;
    int masterId = 0;
    int sendId = 0;
    int32_t sequence = 0;
};

bool allNear(const std::vector<float>& samples, float value, float tolerance = 1.0e-5f)
{
    for (float s : samples)
        if (std::fabs(s - value) > tolerance)
            return false;
    return true;
}
} // namespace

// A tone that fits no block a whole number of times, through the road for 2 s: it keeps its
// pitch and level, the receiver is drained at the session's rate, and no frame is skipped,
// repeated or read from past the mix at a block's edge (that would break the sine's slope).
TEST_F(AudioRoadTest, ResampledToneStaysContinuousAcrossBlocks)
{
    struct Case
    {
        int sessionRate, deviceRate, n;
    };
    const Case cases[] = {
        { 44100, 48000, 480 }, // resampled up; n x r is whole
        { 48000, 44100, 441 }, // n x r lies just above 480
        { 48000, 44100, 256 },
        { 48000, 48000, 256 }, // equal rates: no resampling
        { 0, 48000, 256 },     // unknown rates play unresampled
        { 48000, 0, 256 },
        { -1, 44100, 256 },
    };
    constexpr double tone = 1234.0;
    constexpr double amplitude = 0.5;
    constexpr double played = 0.25; // the new channel's gain 0.5
    constexpr int feedBlock = 256;
    uint32_t stream = remoteId;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sessionRate << " -> " << c.deviceRate << " in blocks of " << c.n);
        ++stream;
        prepare(c.sessionRate, c.deviceRate, c.n);
        session->pulls.clear();
        const bool resampled = c.sessionRate > 0 && c.deviceRate > 0 && c.sessionRate != c.deviceRate;
        const double playRate = c.deviceRate > 0 ? c.deviceRate : 48000;
        const double sourceRate = resampled ? c.sessionRate : playRate;
        const double ratio = sourceRate / playRate;
        const int blocks = int(std::ceil(2.0 * playRate / c.n));

        // The whole tone is queued first, in blocks of its own length, with a little to spare.
        const int frames = int(std::ceil(blocks * c.n * ratio)) + 2 * feedBlock;
        std::vector<float> sine(feedBlock);
        for (int start = 0; start < frames; start += feedBlock)
        {
            for (int i = 0; i < feedBlock; ++i)
                sine[size_t(i)] = float(amplitude * std::sin(2.0 * M_PI * tone * (start + i) / sourceRate));
            feed(sine, sine, stream);
        }
        std::vector<float> out;
        for (int b = 0; b < blocks; ++b)
        {
            const auto block = run(c.n);
            out.insert(out.end(), block[0].begin(), block[0].end());
        }
        receiver.removeStream(stream);

        // Drained at the session's rate: the frames pulled and not yet played are a few at most.
        long pulled = 0;
        for (int f : session->pulls)
            pulled += f;
        EXPECT_GE(pulled, long(std::floor(blocks * c.n * ratio)));
        EXPECT_LE(pulled, long(std::ceil(blocks * c.n * ratio)) + 4);

        // The first block holds the interpolators' start from silence.
        const double step = 2.0 * M_PI * tone / playRate;
        const double maxStep = played * step * 1.02;
        const double maxBend = played * step * step * 1.05 + 1.0e-3;
        double worstStep = 0.0, worstBend = 0.0, peak = 0.0;
        size_t worstAt = 0;
        int rising = 0;
        for (size_t i = size_t(c.n); i + 1 < out.size(); ++i)
        {
            const double d = std::fabs(out[i + 1] - out[i]);
            const double bend = std::fabs(out[i + 1] - 2.0 * out[i] + out[i - 1]);
            if (d > worstStep || bend > worstBend)
                worstAt = i;
            worstStep = std::max(worstStep, d);
            worstBend = std::max(worstBend, bend);
            peak = std::max(peak, double(std::fabs(out[i])));
            rising += out[i] < 0.0f && out[i + 1] >= 0.0f;
        }
        EXPECT_LE(worstStep, maxStep) << "at frame " << worstAt << " of block length " << c.n;
        EXPECT_LE(worstBend, maxBend) << "at frame " << worstAt << " of block length " << c.n;
        EXPECT_NEAR(peak, played, 0.01);
        EXPECT_NEAR(rising / (double(out.size() - size_t(c.n)) / playRate), tone, tone * 0.01);
    }
}

TEST_F(AudioRoadTest, LimiterLevelsAndGains)
{
    struct LevelCase
    {
        float left, right, level;
    };
    const LevelCase levels[] = {
        { 0.9f, 0.9f, -100.0f }, { 1.0f, 1.0f, 0.0f },      { 9.99f, 9.99f, 0.0f },   { 12.0f, 12.0f, 20.0f },
        { 150.0f, 50.0f, 40.0f }, { NAN, 0.0f, -100.0f }, { INFINITY, 1.0f, -100.0f },
        // Any finite peak has its decade: beyond 1e9 too, and where the two peaks' sum overflows.
        { 1.0e9f, 1.0e9f, 180.0f }, { 1.0e12f, 1.0e12f, 240.0f }, { 1.0e12f, 0.0f, 220.0f },
        { 1.0e30f, 1.0e30f, 600.0f }, { FLT_MAX, FLT_MAX, 760.0f },
        { NAN, 1.0e30f, -100.0f }, { -INFINITY, 1.0f, -100.0f },
    };
    for (const auto& c : levels)
        EXPECT_EQ(AudioRoad::decadeLevel(c.left, c.right), c.level) << c.left << " " << c.right;

    struct GainCase
    {
        float channelGain, level, gain;
    };
    const GainCase gains[] = {
        { 1.0f, -100.0f, 1.0f },
        { 1.0f, 20.0f, std::pow(10.0f, -1.00005f) },
        { 1.0f, 0.0f, 1.0f },                            // exactly full scale is not limited
        { 1.0f, 0.5f, std::pow(10.0f, -0.02505f) },
        { 0.5f, 3.0f, 0.5f },                            // -6 dB of gain leaves room
        { 0.5f, NAN, 0.5f },                             // not finite counts as silence
        { 1.0f, INFINITY, 1.0f },
        { 0.0f, 50.0f, 0.0f },
    };
    for (const auto& c : gains)
    {
        setChannel(masterId, [&](Channel& ch) { ch.gain = c.channelGain; });
        EXPECT_NEAR(road.limitChannelGain(masterId, c.level), c.gain, 1.0e-6f) << c.channelGain << " " << c.level;
    }
    EXPECT_EQ(road.limitChannelGain(12345, 0.0f), 0.0f);
}

TEST_F(AudioRoadTest, MasterGainActsTwiceAndTheLimiterHoldsALoudMix)
{
    feedConstant(0.4f, 256);
    run(256);
    setChannel(remoteId, [](Channel& c) { c.gain = 1.0f; });
    setChannel(masterId, [](Channel& c) { c.gain = 0.5f; });
    feedConstant(0.4f, 256);
    auto out = run(256);
    EXPECT_TRUE(allNear(out[0], 0.1f));
    EXPECT_TRUE(allNear(out[1], 0.1f));

    // A mean peak of 12 is brought down to just below full scale.
    setChannel(masterId, [](Channel& c) { c.gain = 1.0f; });
    feedConstant(12.0f, 256);
    out = run(256);
    EXPECT_TRUE(allNear(out[0], 12.0f * std::pow(10.0f, -1.00005f), 1.0e-4f));

    // "Master" disabled: silence.
    setChannel(masterId, [](Channel& c) { c.enabled = false; });
    feedConstant(0.4f, 256);
    out = run(256);
    EXPECT_TRUE(allNear(out[0], 0.0f));
}

TEST_F(AudioRoadTest, NothingRunsWithoutTwoOutputsOrALiveSessionButMidiIsTaken)
{
    const uint8_t noteOn[] = { 3, 0, 0, 0, 0x90, 60, 100 };
    for (int numOutputs : { 2, 1 })
    {
        SCOPED_TRACE(numOutputs);
        TearDown();
        SetUp();
        session->live = numOutputs == 2 ? false : true;
        mixer->addRawData(1, 77, "keys", noteOn, sizeof noteOn, StreamSource::Lan);
        mixer->addBuffer(std::make_unique<PLAudioBuffer>(16, 55, "early", StreamSource::Server), 0, 2);
        feedConstant(0.4f, 256);
        const auto out = run(256, nullptr, numOutputs);
        EXPECT_TRUE(session->pulls.empty());
        EXPECT_TRUE(session->sent.empty());
        EXPECT_EQ(pendingCount(), 1u);            // pending blocks stay
        EXPECT_EQ(mixer->popRawData(), nullptr);  // the MIDI was taken
        EXPECT_TRUE(allNear(out[0], 0.0f));       // silence, not what the buffers held
        if (numOutputs == 2)
        {
            EXPECT_TRUE(allNear(out[1], 0.0f));
        }
    }

    struct Gate
    {
        bool running;
        SessionRole role;
        ClientRunState state;
        bool live;
    };
    const Gate gates[] = {
        { false, SessionRole::Joiner, ClientRunState::Running, false },
        { true, SessionRole::Joiner, ClientRunState::NotStarted, true },
        { true, SessionRole::Creator, ClientRunState::NotStarted, false }, // not yet in its session loop
        { true, SessionRole::Creator, ClientRunState::Running, true },
        { true, SessionRole::Creator, ClientRunState::StopRequested, false },
    };
    for (const auto& g : gates)
        EXPECT_EQ(ClientSessionAudio::isLive(g.running, g.role, g.state), g.live)
            << g.running << " " << int(g.role) << " " << int(g.state);
}

TEST_F(AudioRoadTest, MidiRecordsPlayAtTheStartOfTheBlockUntilABadOne)
{
    const uint8_t message[] = { 3, 0, 0, 0, 0x90, 60, 100, 3, 0, 0, 0, 0x80, 60, 0, 9, 0, 0, 0, 0x90 };
    mixer->addRawData(1, 77, "keys", message, sizeof message, StreamSource::Lan);
    mixer->addRawData(2, 77, "keys", message, 7, StreamSource::Lan);
    juce::MidiBuffer midi;
    road.collectMidi(midi);
    std::vector<juce::MidiMessage> events;
    for (const auto meta : midi)
    {
        EXPECT_EQ(meta.samplePosition, 0);
        events.push_back(meta.getMessage());
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].isNoteOn());
    EXPECT_TRUE(events[1].isNoteOff());
    // One message per block: the second waits for the next.
    juce::MidiBuffer next;
    road.collectMidi(next);
    EXPECT_EQ(next.getNumEvents(), 1);
}

TEST_F(AudioRoadTest, BlocksGoToTheSessionAndTheLanPeerByTheirRouting)
{
    feedConstant(0.2f, 256);
    run(256);
    setChannel(remoteId, [](Channel& c) {
        c.routing = ChannelRouting::Session;
        c.gain = 1.0f;
    });
    feedConstant(0.2f, 256);
    session->sent.clear();
    run(256);
    ASSERT_EQ(session->sent.size(), 1u); // no inputs: no "Send" bus, the routed block still goes
    EXPECT_EQ(session->sent[0].streamId, int(remoteId));
    EXPECT_TRUE(allNear(session->sent[0].left, 0.2f));

    setChannel(remoteId, [](Channel& c) {
        c.routing = ChannelRouting::Satellite;
        c.satelliteTarget = 99;
        c.label = "Sat";
    });
    feedConstant(0.2f, 256);
    run(256);
    ASSERT_EQ(session->lanSent.size(), 1u);
    const auto& lan = session->lanSent[0];
    EXPECT_EQ(lan.streamId, 99u);
    EXPECT_EQ(lan.name, "Sat");
    ASSERT_EQ(lan.data.size(), 256u * 8);
    float first = 0.0f, last = 0.0f;
    std::memcpy(&first, lan.data.data(), 4);
    std::memcpy(&last, lan.data.data() + lan.data.size() - 4, 4);
    EXPECT_FLOAT_EQ(first, 0.2f);
    EXPECT_FLOAT_EQ(last, 0.2f);

    // A channel routed "Send" joins the inputs on the "Send" bus, which goes to the session.
    setChannel(remoteId, [](Channel& c) { c.routing = ChannelRouting::Send; });
    session->sent.clear();
    session->lanSent.clear();
    feedConstant(0.2f, 256);
    const std::vector<float> input(256, 0.3f);
    run(256, &input);
    ASSERT_EQ(session->sent.size(), 1u);
    EXPECT_EQ(session->sent[0].streamId, sendId);
    EXPECT_TRUE(allNear(session->sent[0].left, 0.5f));

    // "Send" routed "Satellite" goes to the LAN peer instead; disabled it goes nowhere.
    setChannel(sendId, [](Channel& c) {
        c.routing = ChannelRouting::Satellite;
        c.satelliteTarget = 5;
    });
    session->sent.clear();
    run(256, &input);
    EXPECT_TRUE(session->sent.empty());
    ASSERT_EQ(session->lanSent.size(), 1u);
    EXPECT_EQ(session->lanSent[0].streamId, 5u);
    setChannel(sendId, [](Channel& c) { c.enabled = false; });
    session->lanSent.clear();
    run(256, &input);
    EXPECT_TRUE(session->lanSent.empty());

    // "Master" routed "Satellite" sends the played block before the output gain.
    setChannel(masterId, [](Channel& c) {
        c.routing = ChannelRouting::Satellite;
        c.satelliteTarget = 8;
    });
    run(256);
    ASSERT_EQ(session->lanSent.size(), 1u);
    EXPECT_EQ(session->lanSent[0].streamId, 8u);
    EXPECT_EQ(session->lanSent[0].data.size(), 256u * 8);
}

TEST_F(AudioRoadTest, ABlockLongerThanTheChainsWerePreparedForIsProcessedInParts)
{
    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat().findAllTypesForFile(found, PELLIMORE_TEST_VST3);
    ASSERT_FALSE(found.isEmpty());
    view.addStrip(int(remoteId), "remote", ChannelRouting::Master, true, 1.0f, ChannelSourceKind::Lan, false, 48000, 256);
    auto& host = view.findStrip(int(remoteId))->pluginHost;
    host.addPlugin(found[0]);
    ASSERT_EQ(host.getNumPlugins(), 1);
    const int limit = road.getChainBlockLimit();
    ASSERT_GE(limit, 256);

    // A LAN block may be of any length; the gain plug-in halves every part of it.
    const int frames = 3 * limit + 5;
    PLAudioBuffer block(frames, int32_t(remoteId), "remote", StreamSource::Lan);
    std::fill(block.left.get(), block.left.get() + frames, 0.8f);
    std::fill(block.right.get(), block.right.get() + frames, 0.8f);
    juce::MidiBuffer midi;
    road.processBufferChain(int(remoteId), block, midi);
    EXPECT_TRUE(allNear(std::vector<float>(block.left.get(), block.left.get() + frames), 0.4f, 1.0e-4f));
    EXPECT_EQ(block.flagWord, host.getPlugin(0)->getLatencySamples());
    view.clearStrips();
}

// Raw PCM from hosts on the LAN through the client's real receive path (datagram, reassembly,
// PCM decoder, jitter queue) and the road: whatever the samples, the device gets finite audio
// no louder than the limiter lets a finite level through, and the peers' next blocks play as sent.
TEST_F(AudioRoadTest, HostileLanPcmReachesTheDeviceFiniteAndLimited)
{
    auto client = PellimoreClient::getInstance();
    client->getSessionLink()->setSynchronous(true); // decoded as it is delivered
    Receiver& lanReceiver = *client->getReceiver();
    lanReceiver.setLatency(0, 1000, false);

    constexpr int frames = 256;
    constexpr float ordinary = 0.25f;
    TestDatagramCodec wire;
    uint32_t sequence = 1;
    // One PCM message of ordinary samples but for frames [from, to), which hold left and right.
    auto deliver = [&](uint32_t stream, float left, float right, int from, int to) {
        std::vector<float> samples(2 * frames, ordinary);
        std::fill(samples.begin() + from, samples.begin() + to, left);
        std::fill(samples.begin() + frames + from, samples.begin() + frames + to, right);
        WireDatagram d;
        d.sequence = sequence++;
        d.streamId = stream;
        d.name = "lan";
        d.typeCode = uint8_t(DatagramType::PcmAudio);
        d.payload.resize(samples.size() * sizeof(float));
        std::memcpy(d.payload.data(), samples.data(), d.payload.size());
        const std::vector<uint8_t> datagram = wire.encode(d, false);
        client->handleDataDatagram("192.168.7.9", 16000, datagram.data(), datagram.data() + DatagramHeader::Size,
                                   uint32_t(datagram.size() - DatagramHeader::Size), StreamSource::Lan);
    };

    struct Case
    {
        const char* what;
        float left, right;
        int from, to;
        int peers;
        int sessionRate; // the device runs at 48000
        bool restPlays;  // the hostile block's other frames play as sent
    };
    const Case cases[] = {
        { "NaN", NAN, -NAN, 10, 11, 1, 48000, true },
        { "infinities", INFINITY, -INFINITY, 10, 11, 1, 48000, true },
        { "1e30", 1.0e30f, -1.0e30f, 10, 11, 1, 48000, false },
        { "largest floats from three peers, whose sum overflows", FLT_MAX, FLT_MAX, 0, frames, 3, 48000, false },
        { "a finite mix whose two peaks overflow when added", 0.8f * FLT_MAX, 0.8f * FLT_MAX, 0, frames, 2, 48000,
          false },
        // The first pull takes 237 frames; those at its end stay in the interpolators for the next block.
        { "1e30 resampled, at the end of a pull", 1.0e30f, 1.0e30f, 230, 237, 1, 44100, false },
    };
    constexpr int ordinaryBlocks = 3;
    uint32_t stream = 5100;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        prepare(c.sessionRate, 48000, frames, &lanReceiver);
        // Each peer sends the hostile block, then ordinary ones: a LAN stream plays from its second.
        const uint32_t first = stream;
        for (int p = 0; p < c.peers; ++p)
            deliver(stream++, c.left, c.right, c.from, c.to);
        for (int b = 0; b < ordinaryBlocks; ++b)
            for (uint32_t s = first; s < stream; ++s)
                deliver(s, ordinary, ordinary, 0, 0);

        std::array<std::vector<float>, 2> out;
        for (int block = 0; block <= ordinaryBlocks; ++block)
        {
            out = run(frames);
            float peaks[2] = { 0.0f, 0.0f };
            int notFinite = 0;
            for (int side = 0; side < 2; ++side)
                for (float s : out[size_t(side)])
                {
                    notFinite += ! std::isfinite(s);
                    peaks[side] = std::max(peaks[side], std::fabs(s));
                }
            EXPECT_EQ(notFinite, 0) << "block " << block;
            // The limiter brings any finite mean peak below the next decade of full scale.
            EXPECT_LT(peaks[0] * 0.5f + peaks[1] * 0.5f, 10.0f) << "block " << block;
            if (block == 0 && c.restPlays)
            {
                int changed = 0;
                for (size_t i = 0; i < size_t(frames); ++i)
                    if (i < size_t(c.from) || i >= size_t(c.to))
                        changed += out[0][i] != ordinary * 0.5f || out[1][i] != ordinary * 0.5f;
                EXPECT_EQ(changed, 0);
            }
        }
        const float played = ordinary * 0.5f * float(c.peers); // each new channel at gain 0.5
        EXPECT_TRUE(allNear(out[0], played)) << out[0][0];
        EXPECT_TRUE(allNear(out[1], played)) << out[1][0];
        for (uint32_t s = first; s < stream; ++s)
            lanReceiver.removeStream(s);
    }

    road.release();
    std::weak_ptr<PellimoreClient> old = client;
    client.reset();
    PellimoreClient::stopInstance();
    for (int i = 0; i < 5000 && ! old.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(old.expired()) << "the stopped client was not released";
}
