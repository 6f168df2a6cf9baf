#include "engine/core/PLBuffer.h"
#include "engine/mixer/AudioMixer.h"
#include "engine/net/DatagramType.h"
#include "engine/service/RestClient.h"
#include "engine/session/PellimoreClient.h"
#include "engine/session/Receiver.h"
#include "tests/support/RefService.h"
#include "tests/support/ScopedFakeTicks.h"
#include "tests/support/TestDatagramCodec.h"
#include "tests/support/UdpPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <map>
#include <set>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

// Polls a condition with a generous limit; tests never depend on tight timing.
bool eventually(const std::function<bool()>& condition, int limitMs = 10000)
{
    const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
    while (Clock::now() < end)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

class RecordingObserver : public SessionObserver
{
public:
    void sessionStarted(const SessionSettings* s) override
    {
        std::lock_guard<std::mutex> g(mutex);
        ++started;
        settings = *s;
    }
    void sessionEnded() override {}
    void errorOccurred(int code) override
    {
        std::lock_guard<std::mutex> g(mutex);
        errors.push_back(code);
    }
    // The destroyed client's last call to its observer: after it the observer may go.
    void resetVideo() override
    {
        std::lock_guard<std::mutex> g(mutex);
        ++resets;
    }
    void pingMeasured(int ms) override
    {
        std::lock_guard<std::mutex> g(mutex);
        pings.push_back(ms);
    }

    int startedCount()
    {
        std::lock_guard<std::mutex> g(mutex);
        return started;
    }
    std::vector<int> errorCodes()
    {
        std::lock_guard<std::mutex> g(mutex);
        return errors;
    }
    std::vector<int> pingTimes()
    {
        std::lock_guard<std::mutex> g(mutex);
        return pings;
    }
    void clearPingTimes()
    {
        std::lock_guard<std::mutex> g(mutex);
        pings.clear();
    }
    int resetCount()
    {
        std::lock_guard<std::mutex> g(mutex);
        return resets;
    }
    SessionSettings startedSettings()
    {
        std::lock_guard<std::mutex> g(mutex);
        return settings;
    }

private:
    std::mutex mutex;
    int started = 0;
    int resets = 0;
    std::vector<int> errors;
    std::vector<int> pings;
    SessionSettings settings;
};

bool isText(const std::vector<uint8_t>& d, const std::string& text)
{
    return std::string(d.begin(), d.end()) == text;
}

// The session server is a test socket: the service's next reply names it.
class ClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.started());
        service.exportApiUrl();
    }

    void TearDown() override
    {
        std::weak_ptr<PellimoreClient> old = PellimoreClient::getInstance();
        PellimoreClient::stopInstance();
        EXPECT_TRUE(eventually([&] { return old.expired(); })) << "the stopped client was not released";
        EXPECT_TRUE(eventually([&] { return observer.resetCount() == observedClients; }));
    }

    void reply(const std::string& body, int status = 200)
    {
        RefService::Reply r;
        r.status = status;
        r.body = body;
        ASSERT_TRUE(service.setNextReply(r));
    }

    std::shared_ptr<PellimoreClient> create(int samplesPerBuffer = 128)
    {
        reply(wire.replyJson(server.port(), 48000, samplesPerBuffer));
        auto client = PellimoreClient::getInstance();
        client->setObserver(&observer);
        ++observedClients;
        client->createSession("alice", "0123456789abcdef0123456789abcdef", 48000, samplesPerBuffer, 24, 105, "de_DE",
                              false, "");
        return client;
    }

    // Waits for the registration and the first ping of a fresh session; remembers the client's
    // port. Then answers as a session server does once it has the registration: with a
    // keep-alive.
    void expectRegistrationAndFirstPing(bool keepAlive = true)
    {
        std::vector<uint8_t> d;
        ASSERT_TRUE(server.receive(d, 10000, &clientPort));
        EXPECT_TRUE(isText(d, wire.password())) << "the registration comes first";
        ASSERT_TRUE(server.receive(d, 10000));
        EXPECT_TRUE(isText(d, "XOX"));
        if (keepAlive)
            deliver(std::string(1, '\0'));
    }

    // Sends the datagram to the client and waits until the client has read it: the answer to its
    // ping sent after it is reported (and then forgotten, so tests see only their own).
    void deliver(const std::string& datagram)
    {
        server.sendTo(clientPort, datagram);
        if (datagram != "OXO")
            server.sendTo(clientPort, "OXO");
        ASSERT_TRUE(eventually([&] { return !observer.pingTimes().empty(); }));
        observer.clearPingTimes();
    }

    struct Received
    {
        int pings = 0, registrations = 0, datagrams = 0;
    };

    // Moves the clock a second on, sends a data datagram and counts what the server then receives
    // of the given number of datagrams, in whatever order they come.
    void sendDataAfterASecond(ScopedFakeTicks& ticks, PellimoreClient& client, int count, Received& received)
    {
        const uint8_t data[4] = {1, 2, 3, 4};
        ticks.advance(1000);
        client.sendData(client.getSendSocket(), "0.0.0.0", 0, data, sizeof(data), 7, "Send", 0, 105, true);
        received = {};
        std::vector<uint8_t> d;
        for (int i = 0; i < count; ++i)
        {
            ASSERT_TRUE(server.receive(d, 10000));
            received.pings += isText(d, "XOX") ? 1 : 0;
            received.registrations += isText(d, wire.password()) ? 1 : 0;
            received.datagrams += d.size() == 48 ? 1 : 0;
        }
    }

    // Next datagram that is not a ping.
    bool receiveNonPing(std::vector<uint8_t>& d)
    {
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < end && server.receive(d, 1000))
            if (!isText(d, "XOX"))
                return true;
        return false;
    }

    CurlGlobal curl;
    RefService service;
    UdpPeer server;
    TestDatagramCodec wire;
    RecordingObserver observer;
    int observedClients = 0;
    int clientPort = 0;
};
}

TEST_F(ClientTest, RoleNoneEndsAtOnceAndReleasesTheClient)
{
    auto client = PellimoreClient::getInstance();
    std::weak_ptr<PellimoreClient> weak = client;
    client->startThreads();
    EXPECT_TRUE(eventually([&] { return PellimoreClient::getInstance() != client; }))
        << "the ended client left the singleton";
    EXPECT_TRUE(client->isFinished());
    client.reset();
    // The ending thread lets go of its own hold just after it has marked itself finished.
    EXPECT_TRUE(eventually([&] { return weak.expired(); })) << "the ended client was not released";
}

TEST_F(ClientTest, FailedStartsReportTheirErrorCode)
{
    struct Case
    {
        const char* what;
        bool join;
        int status;
        std::string body;
        int joinRate;
        int code;
    };
    TestDatagramCodec w;
    std::string badKey = w.replyJson(server.port());
    badKey.replace(badKey.find(w.keyBase64()), w.keyBase64().size(), "AAAA");
    std::string noIp = w.replyJson(server.port());
    noIp.replace(noIp.find("127.0.0.1"), 9, "");
    const Case cases[] = {
        {"create refused", false, 401, "{}", -1, 1},
        {"create reply with a short key", false, 200, badKey, -1, 1},
        {"create reply with port 0", false, 200, w.replyJson(0), -1, 1},
        {"join refused", true, 404, "{}", -1, 4},
        {"join reply without address", true, 200, noIp, -1, 4},
        {"join at another rate", true, 200, w.replyJson(server.port(), 44100), 48000, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RecordingObserver o;
        reply(c.body, c.status);
        auto client = PellimoreClient::getInstance();
        client->setObserver(&o);
        if (c.join)
            client->joinSession("ABC123", c.joinRate);
        else
            client->createSession("alice", "0123456789abcdef0123456789abcdef", 48000, 128, 24, 105, "de_DE", false, "");
        ASSERT_TRUE(eventually([&] { return PellimoreClient::getInstance() != client; }));
        EXPECT_EQ(std::vector<int>{c.code}, o.errorCodes());
        EXPECT_EQ(0, o.startedCount());
        client.reset();
        ASSERT_TRUE(eventually([&] { return o.resetCount() == 1; }));
    }
    // No socket was made for any of them: nothing reached the server.
    std::vector<uint8_t> d;
    EXPECT_FALSE(server.receive(d, 200));
}

TEST_F(ClientTest, JoinerTakesTheSessionRate)
{
    reply(wire.replyJson(server.port(), 44100, 128));
    auto client = PellimoreClient::getInstance();
    client->setObserver(&observer);
    ++observedClients;
    client->joinSession("ABC123");
    expectRegistrationAndFirstPing();
    EXPECT_EQ(1, observer.startedCount());
    EXPECT_EQ(44100, observer.startedSettings().sampleRate);
    EXPECT_TRUE(observer.errorCodes().empty());
}

TEST_F(ClientTest, SynchronousBelow128Frames)
{
    for (int frames : {64, 127, 128, 256})
    {
        SCOPED_TRACE(frames);
        auto client = create(frames);
        expectRegistrationAndFirstPing();
        EXPECT_EQ(frames < 128, client->isSynchronous());
        client.reset();
        PellimoreClient::stopInstance();
        ASSERT_TRUE(eventually([&] { return observer.resetCount() == observedClients; }));
    }
}

TEST_F(ClientTest, RegistersPingsAndRepeatsTheRegistrationWhenIdle)
{
    ScopedFakeTicks ticks;
    auto client = create();
    expectRegistrationAndFirstPing();
    const uint64_t firstPing = ticks.now();

    // The answer 37 ms after the ping was queued.
    ticks.advance(37);
    server.sendTo(clientPort, "OXO");
    ASSERT_TRUE(eventually([&] { return !observer.pingTimes().empty(); }));
    EXPECT_EQ(std::vector<int>{37}, observer.pingTimes());

    // The clock stepped up to the interval: no ping before 1000 ms, one at 1000 ms.
    std::vector<uint8_t> d;
    for (uint64_t ms : {500, 900, 990, 999})
    {
        ticks.set(firstPing + ms);
        EXPECT_FALSE(server.receive(d, 100)) << "ping after " << ms << " ms";
    }
    ticks.set(firstPing + 1000);
    ASSERT_TRUE(server.receive(d, 10000));
    EXPECT_TRUE(isText(d, "XOX"));

    // One ping per second; the registration again once 10000 ms passed without data.
    for (int second = 2; second <= 10; ++second)
    {
        ticks.advance(1000);
        ASSERT_TRUE(server.receive(d, 10000));
        if (second == 10)
        {
            EXPECT_TRUE(isText(d, wire.password())) << "registration after 10000 ms idle";
            ASSERT_TRUE(server.receive(d, 10000));
        }
        EXPECT_TRUE(isText(d, "XOX")) << "second " << second;
    }
}

TEST_F(ClientTest, DataSentKeepsTheRegistrationFromRepeating)
{
    ScopedFakeTicks ticks;
    auto client = create();
    expectRegistrationAndFirstPing();
    for (int second = 1; second <= 12; ++second)
    {
        // The data and this second's ping, in either order, and no registration.
        Received r;
        ASSERT_NO_FATAL_FAILURE(sendDataAfterASecond(ticks, *client, 2, r));
        EXPECT_EQ(1, r.pings) << "second " << second;
        EXPECT_EQ(0, r.registrations) << "second " << second;
        EXPECT_EQ(1, r.datagrams) << "second " << second;
    }
}

// A registration the network lost would keep the member out of the session for as long as it
// sends data: it goes again with each ping until the server is heard from.
TEST_F(ClientTest, ALostRegistrationGoesAgainWithThePingsUntilTheServerIsHeard)
{
    ScopedFakeTicks ticks;
    auto client = create();
    expectRegistrationAndFirstPing(false);
    for (int second = 1; second <= 4; ++second)
    {
        Received r;
        ASSERT_NO_FATAL_FAILURE(sendDataAfterASecond(ticks, *client, second <= 3 ? 3 : 2, r));
        EXPECT_EQ(1, r.pings) << "second " << second;
        EXPECT_EQ(second <= 3 ? 1 : 0, r.registrations) << "second " << second;
        EXPECT_EQ(1, r.datagrams) << "second " << second;
        if (second == 2)
            deliver("OXO");  // only a ping's answer: the server may still lack the registration
        if (second == 3)
            deliver(std::string(1, '\0'));  // a keep-alive: the server has it
    }
    std::vector<uint8_t> d;
    EXPECT_FALSE(server.receive(d, 200)) << "nothing more";
}

TEST_F(ClientTest, FragmentsAtThePayloadLimit)
{
    ScopedFakeTicks ticks;
    auto client = create();
    expectRegistrationAndFirstPing();

    struct Case
    {
        uint32_t length;
        std::vector<size_t> fragments;
    };
    const Case cases[] = {{1386, {1386}}, {1387, {1386, 1}}, {2772, {1386, 1386}}, {1, {1}}};
    const std::string sentName = "A name longer than t";
    std::vector<uint8_t> nameField(sentName.begin(), sentName.end());
    nameField.resize(24, 0);
    uint32_t expectedSequence = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.length);
        std::vector<uint8_t> message(c.length);
        for (size_t i = 0; i < message.size(); ++i)
            message[i] = uint8_t(i * 31 + 7);
        const std::vector<uint8_t> original = message;
        client->sendData(client->getSendSocket(), "0.0.0.0", 0, message.data(), c.length, 4242,
                         "A name longer than twenty", 0, 105, true);
        EXPECT_EQ(original, message) << "the caller's buffer is left as it was";

        std::vector<uint8_t> joined;
        for (size_t i = 0; i < c.fragments.size(); ++i)
        {
            std::vector<uint8_t> d;
            ASSERT_TRUE(receiveNonPing(d));
            ASSERT_EQ(44 + c.fragments[i], d.size());
            const WireDatagram w = wire.decode(d, true);
            EXPECT_EQ(expectedSequence++, w.sequence);
            EXPECT_EQ(4242u, w.streamId);
            EXPECT_EQ(0, w.elapsedMs);
            EXPECT_EQ(105, w.typeCode);
            EXPECT_EQ(i + 1 < c.fragments.size() ? 1 : 0, w.moreFragments);
            EXPECT_EQ(0, w.flagByte);
            EXPECT_EQ(nameField, w.nameField) << "first 20 characters, terminator, reserved bytes";
            joined.insert(joined.end(), w.payload.begin(), w.payload.end());
        }
        EXPECT_EQ(original, joined);
    }

    // elapsedMs counts from the stream's first datagram; an empty name is all zero.
    ticks.advance(250);
    const uint8_t one = 1;
    client->sendData(client->getSendSocket(), "0.0.0.0", 0, &one, 1, 4242, "", 0, 105, true);
    std::vector<uint8_t> d;
    ASSERT_TRUE(receiveNonPing(d));
    const WireDatagram w = wire.decode(d, true);
    EXPECT_EQ(250, w.elapsedMs);
    EXPECT_EQ(std::vector<uint8_t>(24, 0), w.nameField);
    // Nothing is sent for an empty message.
    client->sendData(client->getSendSocket(), "0.0.0.0", 0, &one, 0, 4242, "", 0, 105, true);
    EXPECT_FALSE(server.receive(d, 100));
}

TEST_F(ClientTest, ConcurrentSendersNeverShareASequenceNumber)
{
    auto client = create();
    expectRegistrationAndFirstPing();
    constexpr int threads = 4;
    constexpr int messages = 200;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&client, t] {
            std::vector<uint8_t> data(100 + 1300 * (t % 2), uint8_t(t));
            for (int i = 0; i < messages; ++i)
            {
                std::vector<uint8_t> copy = data;
                client->sendData(client->getSendSocket(), "0.0.0.0", 0, copy.data(), uint32_t(copy.size()),
                                 uint32_t(100 + t), "T", 0, 105, true);
            }
        });
    // Every datagram by its number: its stream and whether more fragments follow.
    std::map<uint32_t, std::pair<uint32_t, bool>> sequences;
    std::vector<uint8_t> d;
    size_t datagrams = 0;
    const size_t expected = threads / 2 * messages + threads / 2 * messages * 2;
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (datagrams < expected && Clock::now() < end && server.receive(d, 1000))
    {
        if (d.size() < 44)
            continue;
        ++datagrams;
        const WireDatagram w = wire.decode(d, true);
        sequences[w.sequence] = {w.streamId, w.moreFragments != 0};
    }
    for (auto& s : senders)
        s.join();
    EXPECT_EQ(expected, datagrams);
    EXPECT_EQ(datagrams, sequences.size());
    // A message's fragments carry consecutive numbers, whatever the other threads sent
    // meanwhile: a receiver tells a gap inside a message by them.
    size_t interleaved = 0;
    for (const auto& [sequence, datagram] : sequences)
    {
        if (!datagram.second)
            continue;
        auto next = sequences.find(sequence + 1);
        if (next == sequences.end() || next->second.first != datagram.first)
            ++interleaved;
    }
    EXPECT_EQ(0u, interleaved) << "first fragments not followed by the rest of their message";
}

TEST_F(ClientTest, ReceivedDatagramsAreSortedByLengthAndDispatchedByType)
{
    ScopedFakeTicks ticks;
    auto client = create();
    expectRegistrationAndFirstPing();

    // Control datagrams and anything shorter than a header change nothing; the OXO after
    // them tells that they have been handled.
    const uint32_t before = client->getLastDataTick();
    ticks.advance(5);
    for (const std::string& s : {std::string(1, '\0'), std::string("AB"), std::string("ABC"), std::string(7, 'x'),
                                 std::string(8, 'y'), std::string(43, 'z')})
        server.sendTo(clientPort, s);
    server.sendTo(clientPort, "OXO");
    ASSERT_TRUE(eventually([&] { return observer.pingTimes().size() == 1; }));
    EXPECT_EQ(before, client->getLastDataTick());

    // A message of an unknown type is dropped and leaves nothing behind for its stream.
    WireDatagram unknown;
    unknown.sequence = 1;
    unknown.streamId = 900;
    unknown.typeCode = 50;
    unknown.payload = {9, 9, 9};
    server.sendTo(clientPort, wire.encode(unknown, true));

    // Raw channel data in two fragments reaches the mixer joined, in arrival order.
    std::vector<uint8_t> message(1500);
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = uint8_t(i * 13);
    WireDatagram first;
    first.sequence = 2;
    first.streamId = 900;
    first.name = "Keys";
    first.typeCode = uint8_t(DatagramType::ChannelData);
    first.moreFragments = 1;
    first.payload.assign(message.begin(), message.begin() + 1386);
    WireDatagram last = first;
    last.sequence = 3;
    last.moreFragments = 0;
    last.payload.assign(message.begin() + 1386, message.end());
    server.sendTo(clientPort, wire.encode(first, true));
    server.sendTo(clientPort, wire.encode(last, true));

    std::unique_ptr<PLBuffer> raw;
    ASSERT_TRUE(eventually([&] { return (raw = AudioMixer::getInstance()->popRawData()) != nullptr; }));
    EXPECT_EQ(900, raw->streamId);
    EXPECT_EQ("Keys", raw->name);
    EXPECT_EQ(StreamSource::Server, raw->sourceType);
    EXPECT_EQ(message, std::vector<uint8_t>(raw->data.get(), raw->data.get() + raw->length));
    EXPECT_NE(before, client->getLastDataTick());

    // A header without payload delivers an empty message.
    WireDatagram empty;
    empty.sequence = 4;
    empty.streamId = 900;
    empty.typeCode = uint8_t(DatagramType::ChannelData);
    server.sendTo(clientPort, wire.encode(empty, true));
    ASSERT_TRUE(eventually([&] { return (raw = AudioMixer::getInstance()->popRawData()) != nullptr; }));
    EXPECT_EQ(0u, raw->length);

    // An audio message under 3 bytes only says the stream is alive: it makes its channel.
    WireDatagram alive;
    alive.sequence = 5;
    alive.streamId = 901;
    alive.name = "Alive";
    alive.typeCode = uint8_t(DatagramType::PcmAudio);
    alive.payload = {0, 0};
    server.sendTo(clientPort, wire.encode(alive, true));
    auto routingOf = [](uint32_t id) {
        std::shared_ptr<AudioMixer> mixer = AudioMixer::getInstance();
        ScopedCriticalSection guard(&mixer->getLock());
        Channel* channel = mixer->getChannel(id);
        return channel != nullptr ? channel->routing : -1;
    };
    ASSERT_TRUE(eventually([&] { return routingOf(901) != -1; }));
    EXPECT_EQ(ChannelRouting::Satellite, routingOf(901));

    // Audio of 3 bytes and more goes to the Receiver: here raw PCM, the left samples, then the right.
    Receiver* receiver = client->getReceiver();
    receiver->setLatency(0, 30, true);
    const float samples[8] = {0.1f, 0.2f, 0.3f, 0.4f, -0.1f, -0.2f, -0.3f, -0.4f};
    WireDatagram pcm;
    pcm.sequence = 6;
    pcm.streamId = 902;
    pcm.name = "Pcm";
    pcm.typeCode = uint8_t(DatagramType::PcmAudio);
    pcm.payload.resize(sizeof(samples));
    std::memcpy(pcm.payload.data(), samples, sizeof(samples));
    server.sendTo(clientPort, wire.encode(pcm, true));
    std::vector<PulledAudio> pulled;
    ASSERT_TRUE(eventually([&] {
        pulled.clear();
        receiver->pullAudio(4, pulled);
        return !pulled.empty();
    }));
    ASSERT_EQ(1u, pulled.size());
    const PLAudioBuffer& block = *pulled[0].buffer;
    EXPECT_EQ(902, block.streamId);
    EXPECT_EQ("Pcm", block.name);
    EXPECT_EQ(StreamSource::Server, block.sourceType);
    ASSERT_EQ(4, block.sampleCount);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(samples[i], block.left[i]);
        EXPECT_EQ(samples[4 + i], block.right[i]);
    }
}

TEST_F(ClientTest, MessagesUnderALocalChannelsIdAreDroppedBeforeTheMixer)
{
    // Synchronous: the network thread decodes each message before it takes the next, so
    // once a later stream can be pulled every earlier message has been dealt with.
    auto client = create(64);
    expectRegistrationAndFirstPing();
    std::shared_ptr<AudioMixer> mixer = AudioMixer::getInstance();
    mixer->setObserver(nullptr);
    const uint32_t masterId = uint32_t(mixer->getChannelId("Master"));
    const uint32_t sendId = uint32_t(mixer->getChannelId("Send"));
    Receiver* receiver = client->getReceiver();
    receiver->setLatency(0, 30, true);

    std::vector<uint8_t> pcm(8 * sizeof(float));
    const float half = 0.5f;
    for (size_t i = 0; i < pcm.size(); i += sizeof(float))
        std::memcpy(&pcm[i], &half, sizeof(float));
    struct Case
    {
        const char* what;
        uint32_t stream;
        DatagramType type;
        std::vector<uint8_t> payload;
    };
    const Case intruders[] = {
        {"audio as Send", sendId, DatagramType::PcmAudio, pcm},
        {"audio as Master", masterId, DatagramType::PcmAudio, pcm},
        {"a stream alive as Send", sendId, DatagramType::PcmAudio, {0, 0}},
        {"raw data as Send", sendId, DatagramType::ChannelData, {1, 2, 3}},
    };
    uint32_t sequence = 10;
    for (const Case& c : intruders)
    {
        WireDatagram w;
        w.sequence = sequence++;
        w.streamId = c.stream;
        w.name = c.what;
        w.typeCode = uint8_t(c.type);
        w.payload = c.payload;
        server.sendTo(clientPort, wire.encode(w, true));
    }
    WireDatagram remote;
    remote.sequence = sequence;
    remote.streamId = 903;
    remote.name = "Remote";
    remote.typeCode = uint8_t(DatagramType::PcmAudio);
    remote.payload = pcm;
    server.sendTo(clientPort, wire.encode(remote, true));

    std::set<int32_t> pulledStreams;
    ASSERT_TRUE(eventually([&] {
        std::vector<PulledAudio> pulled;
        receiver->pullAudio(1, pulled);
        for (const PulledAudio& p : pulled)
            pulledStreams.insert(p.buffer->streamId);
        return pulledStreams.count(903) == 1;
    }));
    EXPECT_EQ(std::set<int32_t>{903}, pulledStreams);
    EXPECT_EQ(std::size(intruders), client->getLocalChannelIdDropCount());
    AudioMixer::deleteInstance();
}

TEST_F(ClientTest, StopThenGetInstanceGivesAFreshClientThatTheOldOnesEndLeavesInPlace)
{
    auto client = create();
    expectRegistrationAndFirstPing();
    EXPECT_EQ(ClientRunState::Running, client->getStopState());
    std::weak_ptr<PellimoreClient> old = client;
    client.reset();

    PellimoreClient::stopInstance();
    auto fresh = PellimoreClient::getInstance();
    EXPECT_EQ(ClientRunState::NotStarted, fresh->getStopState());
    EXPECT_EQ(SessionRole::None, fresh->getRole());
    ASSERT_TRUE(eventually([&] { return old.expired(); }));
    EXPECT_EQ(fresh, PellimoreClient::getInstance());
}

TEST_F(ClientTest, ALanPortInUseLeavesTheLanSocketClosed)
{
    auto client = PellimoreClient::getInstance();
    UdpPeer holder;
    Socket::setBindPortForTests(holder.port());
    EXPECT_FALSE(client->openLanSocket());
    EXPECT_EQ(nullptr, client->getLanSocket());
    // Once the port is free the next attempt opens it.
    Socket::setBindPortForTests(UdpPeer().port());
    EXPECT_TRUE(client->openLanSocket());
    EXPECT_NE(nullptr, client->getLanSocket());
}

TEST_F(ClientTest, LanPeersAreLearnedFromCompleteMessagesAndFollowTheirPort)
{
    auto client = create();
    expectRegistrationAndFirstPing();
    int lanPort;
    {
        UdpPeer probe;
        lanPort = probe.port();
    }
    Socket::setBindPortForTests(lanPort);
    client->openLanSocket();
    ASSERT_TRUE(client->getLanSocket() != nullptr);
    ASSERT_EQ(SocketState::Open, client->getLanSocket()->getState());

    std::vector<uint8_t> pcm(16);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = uint8_t(i + 1);
    UdpPeer first, second;
    std::vector<uint8_t> d;
    // Nobody to send to before a complete message of the stream came in.
    client->sendToLanPeer(55, "Sat", 3, pcm.data(), uint32_t(pcm.size()));
    EXPECT_FALSE(first.receive(d, 100));

    auto announce = [&](UdpPeer& from, uint32_t sequence) {
        WireDatagram w;
        w.sequence = sequence;
        w.streamId = 55;
        w.typeCode = uint8_t(DatagramType::ChannelData);
        w.payload = {1, 2, 3};
        from.sendTo(lanPort, wire.encode(w, false));
        std::unique_ptr<PLBuffer> raw;
        return eventually([&] { return (raw = AudioMixer::getInstance()->popRawData()) != nullptr; })
            && raw->sourceType == StreamSource::Lan;
    };
    // The LAN's datagrams are numbered in a series of their own.
    uint32_t lanSequence = 0;
    auto expectPcmAt = [&](UdpPeer& peer) {
        client->sendToLanPeer(55, "Sat", 3, pcm.data(), uint32_t(pcm.size()));
        ASSERT_TRUE(peer.receive(d, 10000));
        const WireDatagram w = wire.decode(d, false);
        EXPECT_EQ(lanSequence++, w.sequence);
        EXPECT_EQ(55u, w.streamId);
        EXPECT_EQ("Sat", w.name);
        EXPECT_EQ(3, w.flagWord);
        EXPECT_EQ(uint8_t(DatagramType::PcmAudio), w.typeCode);
        EXPECT_EQ(pcm, w.payload) << "sent in the clear";
    };

    ASSERT_TRUE(announce(first, 1));
    expectPcmAt(first);
    // The same stream from another port of the address: the peer follows it.
    ASSERT_TRUE(announce(second, 2));
    expectPcmAt(second);
    EXPECT_FALSE(first.receive(d, 100));
    // A member who gets this client's streams through the server never sees the LAN's
    // datagrams: they spend no number of the server's series.
    client->sendData(client->getSendSocket(), "0.0.0.0", 0, pcm.data(), uint32_t(pcm.size()), 56, "S", 0, 105, true);
    ASSERT_TRUE(receiveNonPing(d));
    EXPECT_EQ(0u, wire.decode(d, true).sequence);

    client->closeLanSocket();
    EXPECT_TRUE(client->getLanSocket() == nullptr);
    client->sendToLanPeer(55, "Sat", 3, pcm.data(), uint32_t(pcm.size()));
    EXPECT_FALSE(second.receive(d, 100));
}

TEST_F(ClientTest, ClosingTheLanSocketWhileDatagramsArriveLosesOnlyThem)
{
    auto client = create();
    expectRegistrationAndFirstPing();
    int lanPort;
    {
        UdpPeer probe;
        lanPort = probe.port();
    }
    Socket::setBindPortForTests(lanPort);

    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        UdpPeer from;
        WireDatagram w;
        w.streamId = 66;
        w.typeCode = uint8_t(DatagramType::ChannelData);
        w.payload = {1, 2, 3};
        const std::vector<uint8_t> datagram = wire.encode(w, false);
        while (flooding)
        {
            from.sendTo(lanPort, datagram);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int i = 0; i < 50; ++i)
    {
        client->openLanSocket();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        client->closeLanSocket();
    }
    flooding = false;
    flood.join();

    // The session carries on: its ping is still answered.
    server.sendTo(clientPort, "OXO");
    EXPECT_TRUE(eventually([&] { return !observer.pingTimes().empty(); }));
    EXPECT_EQ(ClientRunState::Running, client->getStopState());
}

TEST_F(ClientTest, AMessageGrowingPastOneMebibyteIsDropped)
{
    // Reassembly on the calling thread: a client whose network thread does not run.
    auto client = PellimoreClient::getInstance();
    auto deliver = [&](WireDatagram d) {
        const std::vector<uint8_t> datagram = wire.encode(d, false);
        client->handleDataDatagram("127.0.0.1", 5000, datagram.data(), datagram.data() + 44,
                                   uint32_t(datagram.size() - 44), StreamSource::Server);
    };
    // The mixer outlives the clients: raw data that an earlier test's client received stays.
    while (AudioMixer::getInstance()->popRawData() != nullptr)
    {
    }
    WireDatagram part;
    part.streamId = 950;
    part.typeCode = uint8_t(DatagramType::ChannelData);
    part.payload.assign(1386, 7);
    const int fragments = 1024 * 1024 / 1386 + 2;
    for (int i = 0; i < fragments; ++i)
    {
        part.sequence = uint32_t(i);
        part.moreFragments = i + 1 < fragments ? 1 : 0;
        deliver(part);
    }
    EXPECT_TRUE(AudioMixer::getInstance()->popRawData() == nullptr) << "the oversized message is dropped";

    // The stream's next message arrives whole.
    WireDatagram next = part;
    next.sequence = uint32_t(fragments);
    next.payload = {4, 5, 6};
    deliver(next);
    std::unique_ptr<PLBuffer> raw = AudioMixer::getInstance()->popRawData();
    ASSERT_TRUE(raw != nullptr);
    EXPECT_EQ(next.payload, std::vector<uint8_t>(raw->data.get(), raw->data.get() + raw->length));
}

TEST_F(ClientTest, AMessageMissingItsLastFragmentNeverReachesTheJitterQueue)
{
    // Decoded on delivery, by a client whose network thread does not run.
    auto client = PellimoreClient::getInstance();
    client->getSessionLink()->setSynchronous(true);
    Receiver& receiver = *client->getReceiver();
    receiver.setLatency(0, 1000, false);

    // 2048-byte PCM messages (256 frames): two fragments each, as the engine sends them.
    constexpr int frames = 256;
    constexpr uint32_t stream = 960;
    uint32_t sequence = 100;
    auto fragments = [&](float left, float right) {
        std::vector<float> samples(2 * frames, left);
        std::fill(samples.begin() + frames, samples.end(), right);
        std::vector<uint8_t> bytes(samples.size() * sizeof(float));
        std::memcpy(bytes.data(), samples.data(), bytes.size());
        std::vector<std::vector<uint8_t>> datagrams;
        for (size_t at = 0; at < bytes.size(); at += 1386)
        {
            WireDatagram part;
            part.sequence = sequence++;
            part.streamId = stream;
            part.typeCode = uint8_t(DatagramType::PcmAudio);
            const size_t end = std::min(bytes.size(), at + 1386);
            part.moreFragments = end < bytes.size() ? 1 : 0;
            part.payload.assign(bytes.begin() + long(at), bytes.begin() + long(end));
            datagrams.push_back(wire.encode(part, false));
        }
        return datagrams;
    };
    auto deliver = [&](const std::vector<uint8_t>& datagram) {
        client->handleDataDatagram("192.168.7.9", 16000, datagram.data(), datagram.data() + 44,
                                   uint32_t(datagram.size() - 44), StreamSource::Lan);
    };

    const auto damaged = fragments(0.1f, 0.2f);
    ASSERT_EQ(2u, damaged.size());
    deliver(damaged[0]); // its last fragment is lost
    for (int m = 0; m < 3; ++m)
        for (const auto& datagram : fragments(0.3f, 0.4f))
            deliver(datagram);

    // What the audio callback would pull: the whole messages' samples, nothing of the damaged
    // one nor of a join that starts mid-sample.
    std::vector<PulledAudio> pulled;
    int good = 0, stray = 0;
    std::string firstStray;
    for (int block = 0; block < 4; ++block)
    {
        pulled.clear();
        ASSERT_TRUE(receiver.pullAudio(frames, pulled));
        for (const PulledAudio& p : pulled)
            for (int i = 0; i < p.buffer->sampleCount; ++i)
            {
                const float l = p.buffer->left[size_t(i)];
                const float r = p.buffer->right[size_t(i)];
                if (l == 0.3f && r == 0.4f)
                    ++good;
                else if (l != 0.0f || r != 0.0f)
                {
                    if (stray++ == 0)
                        firstStray = "block " + std::to_string(block) + " frame " + std::to_string(i) + ": " +
                                     std::to_string(l) + " " + std::to_string(r);
                }
            }
    }
    EXPECT_EQ(0, stray) << "first at " << firstStray;
    EXPECT_GE(good, 2 * frames) << "whole messages after the damaged one play";
}
