#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "engine/codec/CodecFactory.h"
#include "engine/mixer/AudioMixer.h"
#include "engine/service/RestClient.h"
#include "engine/session/PellimoreClient.h"
#include "engine/session/Receiver.h"
#include "engine/session/Sender.h"
#include "engine/session/SessionObserver.h"
#include "tests/support/CodecRecorders.h"
#include "tests/support/HeapCalls.h"
#include "tests/support/QuietObserver.h"
#include "tests/support/RefService.h"
#include "tests/support/TestDatagramCodec.h"
#include "tests/support/UdpPeer.h"

namespace
{
bool eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 10000; ++i)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// Outlives every client: a stopped client's destructor runs on after its last handle has gone.
QuietObserver observer;

// Counts its deletions, to follow the self-deleting lifetime.
template <typename Base>
class Probe : public Base
{
public:
    template <typename... Args>
    explicit Probe(std::atomic<int>& deletions, Args&&... args) : Base(std::forward<Args>(args)...), deletions(deletions)
    {
    }
    ~Probe() override { deletions.fetch_add(1); }

private:
    std::atomic<int>& deletions;
};

// A running session whose server is a test socket: what the client sends arrives there,
// and the test decrypts it with the session's key.
class SessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.started());
        service.exportApiUrl();
    }

    void TearDown() override
    {
        std::weak_ptr<PellimoreClient> old = client;
        const int resets = observer.resets.load();
        client.reset();
        PellimoreClient::stopInstance();
        // The process must not end while the old client still releases its sockets.
        EXPECT_TRUE(eventually([&] { return old.expired() && observer.resets.load() > resets; }));
        AudioMixer::deleteInstance();
    }

    void start(int samplesPerBuffer, int codec = 105)
    {
        RefService::Reply reply;
        reply.body = wire.replyJson(server.port(), 48000, samplesPerBuffer);
        const std::string flac = "\"codec\":105";
        reply.body.replace(reply.body.find(flac), flac.size(), "\"codec\":" + std::to_string(codec));
        ASSERT_TRUE(service.setNextReply(reply));
        client = PellimoreClient::getInstance();
        client->setObserver(&observer);
        client->createSession("alice", "0123456789abcdef0123456789abcdef", 48000, samplesPerBuffer, 24, 105, "de_DE",
                              false, "");
        ASSERT_TRUE(eventually([&] { return client->getStopState() == ClientRunState::Running; }));
    }

    // The next data datagram the server receives, decrypted.
    bool nextData(WireDatagram& d)
    {
        std::vector<uint8_t> bytes;
        while (server.receive(bytes, 10000))
        {
            if (bytes.size() >= 44)
            {
                d = wire.decode(bytes, true);
                return true;
            }
        }
        return false;
    }

    // Data datagrams until count have arrived, their FLAC payloads decoded per stream.
    std::map<uint32_t, BlockRecorder> receiveDecoded(size_t count, std::vector<WireDatagram>* seen = nullptr)
    {
        std::map<uint32_t, BlockRecorder> recorders;
        std::map<uint32_t, std::unique_ptr<Decoder>> decoders;
        for (size_t i = 0; i < count; ++i)
        {
            WireDatagram d;
            if (!nextData(d))
            {
                ADD_FAILURE() << "datagram " << i << " of " << count << " did not arrive";
                break;
            }
            EXPECT_EQ(d.typeCode, 105);
            std::unique_ptr<Decoder>& decoder = decoders[d.streamId];
            if (!decoder)
                decoder = createDecoder(105, &recorders[d.streamId]);
            decoder->decode(0, static_cast<int32_t>(d.streamId), d.name, 0, 0, d.payload.data(),
                            static_cast<uint32_t>(d.payload.size()), StreamSource::Server);
            if (seen)
                seen->push_back(d);
        }
        return recorders;
    }

    static std::vector<float> constant(int frames, float value) { return std::vector<float>(frames, value); }

    void send(Sender& sender, int streamId, int frames, float value)
    {
        std::vector<float> left = constant(frames, value);
        std::vector<float> right = constant(frames, -value);
        sender.send(streamId, left.data(), right.data(), frames);
    }

    CurlGlobal curl;
    RefService service;
    UdpPeer server;
    TestDatagramCodec wire;
    std::shared_ptr<PellimoreClient> client;
};
}

namespace
{
// Records the first left sample of every block it is given.
class FirstSampleEncoder : public Encoder
{
public:
    explicit FirstSampleEncoder(std::vector<float>& seen) : Encoder(nullptr), seen(seen) {}
    void encode(uint32_t, const float* left, const float*, uint32_t) override { seen.push_back(left[0]); }

private:
    std::vector<float>& seen;
};
}

// The slots of a worker whose blocks nobody takes: the oldest blocks give way, and no more
// memory is taken.
TEST(SenderWorker, FullSlotsDropTheOldestBlock)
{
    std::vector<float> seen;
    SenderWorkerThread worker(nullptr, std::make_unique<FirstSampleEncoder>(seen), 4);
    const int blocks = int(SenderWorkerThread::maxQueued) + 3;
    for (int k = 0; k < blocks; ++k)
    {
        // Every fifth block is larger than the slots were made for.
        const int frames = k % 5 == 0 ? 8 : 4;
        const std::vector<float> left(static_cast<size_t>(frames), static_cast<float>(k));
        const std::vector<float> right(static_cast<size_t>(frames), -static_cast<float>(k));
        worker.enqueue(1, left.data(), right.data(), frames);
    }
    EXPECT_EQ(worker.getDroppedBlocks(), 3u);
    EXPECT_TRUE(worker.processQueue());
    ASSERT_EQ(seen.size(), SenderWorkerThread::maxQueued);
    for (size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i], float(i + 3)) << i;
    EXPECT_FALSE(worker.processQueue());
}

// A stream that takes a ready worker wakes the network thread, which makes another at once:
// with no datagram coming in, it would otherwise wait for its next ping. Here it waits for
// its wake-up alone, with no time-out, and every new stream still finds a worker made ahead.
TEST(SenderReadyWorkers, ATakenWorkerWakesTheNetworkThreadToMakeAnother)
{
    auto link = std::make_shared<SessionLink>();
    SessionSettings settings;
    settings.codec = 105;
    settings.sampleRate = 48000;
    settings.bitDepth = 24;
    link->setSettings(settings);
    std::atomic<int> deletions{0};
    Sender* sender = new Probe<Sender>(deletions, link);
    constexpr int frames = 128;
    sender->setSamplesPerBuffer(frames);

    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::thread network([&] {
        while (link->getNetworkWake().wait(-1) && !stop.load())
        {
            sender->prepareWorkers();
            passes.fetch_add(1);
        }
    });
    const std::vector<float> left(frames, 0.25f);
    const std::vector<float> right(frames, -0.25f);
    for (int stream = 1; stream <= int(2 * Sender::readyWorkers); ++stream)
    {
        const int before = passes.load();
        const uint64_t calls = heapCallsDuring([&] { sender->send(stream, left.data(), right.data(), frames); });
        if (heapCallsCounted)
        {
            EXPECT_EQ(calls, 0u) << "stream " << stream;
        }
        if (!eventually([&] { return passes.load() > before; }))
        {
            ADD_FAILURE() << "the network thread was not woken after stream " << stream;
            break;
        }
    }
    stop.store(true);
    link->getNetworkWake().signal();
    network.join();
    sender->stopAll();
    EXPECT_TRUE(eventually([&] { return deletions.load() == 1; }));
    AudioMixer::deleteInstance();
}

TEST_F(SessionTest, SynchronousSenderSendsEveryBlockAndIsGoneWhenStopAllReturns)
{
    start(64);
    ASSERT_TRUE(client->isSynchronous());
    std::atomic<int> deletions{0};
    Sender* sender = new Probe<Sender>(deletions, client->getSessionLink());
    sender->setSamplesPerBuffer(64);
    for (int k = 0; k < 5; ++k)
        send(*sender, 77, 64, 0.125f * static_cast<float>(k + 1));
    std::map<uint32_t, BlockRecorder> decoded = receiveDecoded(5);
    ASSERT_EQ(decoded[77].blocks.size(), 5u);
    for (int k = 0; k < 5; ++k)
    {
        ASSERT_EQ(decoded[77].blocks[k].left.size(), 64u);
        EXPECT_NEAR(decoded[77].blocks[k].left[0], 0.125f * static_cast<float>(k + 1), 1e-6);
        EXPECT_NEAR(decoded[77].blocks[k].right[63], -0.125f * static_cast<float>(k + 1), 1e-6);
    }
    // Its workers end when told: the Sender is gone as stopAll returns.
    sender->stopAll();
    EXPECT_EQ(deletions.load(), 1);
}

// The audio thread hands each block over and nothing more: libFLAC's set-up, which allocates,
// runs on the stream's worker at every block size, and the frame still leaves without
// waiting for the next block.
TEST_F(SessionTest, SendMakesNoHeapCallOnTheCallersThreadAtAnyBlockSize)
{
    for (int frames : {64, 128})
    {
        SCOPED_TRACE(frames);
        if (client)
            TearDown();
        start(frames);
        Sender* sender = client->getSender();
        const std::vector<float> left = constant(frames, 0.25f);
        const std::vector<float> right = constant(frames, -0.25f);
        for (int k = 0; k < 3; ++k)
        {
            // The first call takes a worker made ahead for the new stream.
            const uint64_t calls = heapCallsDuring([&] { sender->send(31, left.data(), right.data(), frames); });
            if (heapCallsCounted)
            {
                EXPECT_EQ(calls, 0u) << k;
            }
            // Each block's own frame arrives before the next block is sent.
            std::map<uint32_t, BlockRecorder> decoded = receiveDecoded(1);
            ASSERT_EQ(decoded[31].blocks.size(), 1u);
            EXPECT_EQ(decoded[31].blocks[0].left.size(), size_t(frames));
        }
    }
}

TEST_F(SessionTest, StreamsHaveTheirOwnWorkersAndLabels)
{
    start(128);
    ASSERT_FALSE(client->isSynchronous());
    std::shared_ptr<AudioMixer> mixer = AudioMixer::getInstance();
    mixer->addBuffer(std::make_unique<PLAudioBuffer>(2, 10, "Vocals", StreamSource::Local), 0,
                     ChannelRouting::Session);
    std::atomic<int> deletions{0};
    Sender* sender = new Probe<Sender>(deletions, client->getSessionLink());
    sender->setSamplesPerBuffer(128);
    // Stream 20 has no mixer channel.
    for (int k = 0; k < 4; ++k)
    {
        send(*sender, 10, 128, 0.25f);
        send(*sender, 20, 128, 0.5f);
    }
    std::vector<WireDatagram> seen;
    std::map<uint32_t, BlockRecorder> decoded = receiveDecoded(8, &seen);
    // One encoder per stream: each latches its own stream and sees all of its blocks.
    ASSERT_EQ(decoded[10].blocks.size(), 4u);
    ASSERT_EQ(decoded[20].blocks.size(), 4u);
    EXPECT_NEAR(decoded[10].blocks[3].left[127], 0.25f, 1e-6);
    EXPECT_NEAR(decoded[20].blocks[3].left[127], 0.5f, 1e-6);
    for (const WireDatagram& d : seen)
        EXPECT_EQ(d.name, d.streamId == 10 ? "Vocals" : "Unknown");

    // A new label goes out with the stream's next packets.
    {
        ScopedCriticalSection guard(&mixer->getLock());
        mixer->getChannel(10)->label = "Lead";
    }
    send(*sender, 10, 128, 0.25f);
    WireDatagram relabelled;
    ASSERT_TRUE(nextData(relabelled));
    EXPECT_EQ(relabelled.name, "Lead");

    // Two worker threads run: the Sender goes when the last of them has ended.
    sender->stopAll();
    EXPECT_TRUE(eventually([&] { return deletions.load() == 1; }));
}

TEST_F(SessionTest, BlockSizeIsFixedWhenAStreamsEncoderIsMade)
{
    start(64);
    std::atomic<int> deletions{0};
    Sender* sender = new Probe<Sender>(deletions, client->getSessionLink());
    sender->setSamplesPerBuffer(64);
    send(*sender, 1, 64, 0.25f);
    sender->setSamplesPerBuffer(128);
    send(*sender, 1, 128, 0.25f); // the old encoder cuts it into two frames of 64
    send(*sender, 2, 128, 0.5f);  // a new encoder sends one frame of 128
    std::map<uint32_t, BlockRecorder> decoded = receiveDecoded(4);
    ASSERT_EQ(decoded[1].blocks.size(), 3u);
    for (const BlockRecorder::Block& b : decoded[1].blocks)
        EXPECT_EQ(b.left.size(), 64u);
    ASSERT_EQ(decoded[2].blocks.size(), 1u);
    EXPECT_EQ(decoded[2].blocks[0].left.size(), 128u);
    sender->stopAll();
    EXPECT_EQ(deletions.load(), 1);
}

TEST_F(SessionTest, SenderWithThreeWorkersIsDeletedOnce)
{
    start(128);
    std::atomic<int> deletions{0};
    Sender* sender = new Probe<Sender>(deletions, client->getSessionLink());
    sender->setSamplesPerBuffer(128);
    for (int stream = 1; stream <= 3; ++stream)
    {
        send(*sender, stream, 128, 0.1f);
        send(*sender, stream, 128, 0.1f);
    }
    receiveDecoded(3);
    sender->stopAll();
    EXPECT_TRUE(eventually([&] { return deletions.load() == 1; }));
}

TEST_F(SessionTest, CodecWithoutEncoderSendsNothing)
{
    start(128, 104);
    std::atomic<int> deletions{0};
    Sender* sender = new Probe<Sender>(deletions, client->getSessionLink());
    sender->setSamplesPerBuffer(128);
    for (int k = 0; k < 3; ++k)
        send(*sender, 5, 128, 0.5f);
    // No thread was started for a stream that can never be encoded.
    sender->stopAll();
    EXPECT_EQ(deletions.load(), 1);
    std::vector<uint8_t> bytes;
    while (server.receive(bytes, 300))
        EXPECT_LT(bytes.size(), 44u) << "a data datagram was sent";
}

TEST_F(SessionTest, SynchronousReceiverDecodesOnArrivalAndFreesItselfAtStop)
{
    start(64);
    std::atomic<int> deletions{0};
    Receiver* receiver = new Probe<Receiver>(deletions, client->getSessionLink());
    receiver->setLatency(0, 30, true);
    std::vector<float> samples(128, 0.25f);  // 64 frames of raw PCM: left, then right
    receiver->packetReceived(5, 9, "Far", DatagramType::PcmAudio, 0, 0,
                             reinterpret_cast<const uint8_t*>(samples.data()),
                             static_cast<uint32_t>(samples.size() * sizeof(float)), StreamSource::Server);
    std::vector<PulledAudio> pulled;
    ASSERT_TRUE(receiver->pullAudio(64, pulled));
    ASSERT_EQ(pulled.size(), 1u);  // decoded before packetReceived returned
    EXPECT_FLOAT_EQ(pulled[0].buffer->left[63], 0.25f);
    receiver->stopAll();
    EXPECT_EQ(deletions.load(), 1);
}
