#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "engine/mixer/AudioMixer.h"
#include "engine/mixer/AudioMixerObserver.h"
#include "engine/session/Receiver.h"
#include "tests/support/HeapCalls.h"
#include "tests/support/ScopedFakeTicks.h"

namespace
{
// A Receiver that counts its deletions, to follow its self-deleting lifetime.
class ProbeReceiver : public Receiver
{
public:
    explicit ProbeReceiver(std::atomic<int>& deletions) : deletions(deletions) {}
    ~ProbeReceiver() override { deletions.fetch_add(1); }

private:
    std::atomic<int>& deletions;
};

// Owns a Receiver for a test; a Receiver is only ever released through stopAll.
class ReceiverTest : public ::testing::Test
{
protected:
    // As at session start: no prebuffering, the usual maximum.
    ReceiverTest() { receiver->setLatency(0, 30, true); }

    ~ReceiverTest() override
    {
        receiver->stopAll();
        waitFor([&] { return deletions.load() == 1; });
    }

    static void waitFor(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 5000 && !condition(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(condition());
    }

    // One decoded block: every frame of the left channel holds value, the right -value.
    void deliver(uint32_t stream, int32_t sequence, int frames, float value,
                 StreamSource source = StreamSource::Server)
    {
        std::vector<float> left(static_cast<size_t>(frames), value);
        std::vector<float> right(static_cast<size_t>(frames), -value);
        receiver->decoded(sequence, static_cast<int32_t>(stream), "Peer", 1, 7, left.data(), right.data(), frames,
                          source);
    }

    std::vector<PulledAudio> pull(int frames)
    {
        std::vector<PulledAudio> result;
        EXPECT_TRUE(receiver->pullAudio(frames, result));
        return result;
    }

    // The left value of each one-frame pull until the stream runs dry.
    std::vector<float> drainFirstFrames(int blockFrames)
    {
        std::vector<float> values;
        for (;;)
        {
            std::vector<PulledAudio> got = pull(blockFrames);
            if (got.empty())
                return values;
            values.push_back(got[0].buffer->left[0]);
        }
    }

    std::atomic<int> deletions{0};
    Receiver* receiver = new ProbeReceiver(deletions);
};
}

TEST_F(ReceiverTest, PrebufferTargetHoldsServerStreamsBack)
{
    struct Case
    {
        const char* what;
        int target;
        StreamSource source;
        int blocksBeforePlaying;
    };
    const Case cases[] = {
        {"server stream, target 3", 3, StreamSource::Server, 3},
        {"server stream, target 0", 0, StreamSource::Server, 0},
        {"LAN stream ignores the target", 3, StreamSource::Lan, 1},
    };
    uint32_t stream = 1;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        receiver->setLatency(c.target, 30, true);
        receiver->removeStream(stream - 1);
        for (int i = 0; i < c.blocksBeforePlaying; ++i)
        {
            deliver(stream, i, 8, 0.5f, c.source);
            EXPECT_TRUE(pull(8).empty());
            EXPECT_EQ(receiver->getPlayState(), 1);
        }
        deliver(stream, c.blocksBeforePlaying, 8, 0.5f, c.source);
        EXPECT_EQ(receiver->getPlayState(), 2);
        std::vector<PulledAudio> got = pull(8);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].buffer->streamId, static_cast<int32_t>(stream));
        EXPECT_EQ(got[0].buffer->name, "Peer");
        EXPECT_EQ(got[0].buffer->sourceType, c.source);
        EXPECT_EQ(got[0].queueLength, c.blocksBeforePlaying);
        ++stream;
    }
}

TEST_F(ReceiverTest, BlocksAreQueuedInSequenceOrder)
{
    struct Case
    {
        const char* what;
        std::vector<int32_t> arrivals;
        std::vector<float> pulled;  // the sequence numbers played, in order
    };
    const Case cases[] = {
        {"late block is slotted in", {10, 12, 11}, {10, 11, 12}},
        {"the one before the oldest goes to the front", {10, 9}, {9, 10}},
        {"older ones are too late", {10, 8}, {10}},
        {"walk from the back", {10, 11, 12, 13, 14, 20, 18}, {10, 11, 12, 13, 14, 18, 20}},
        {"walk from the front", {10, 14, 15, 16, 17, 18, 12}, {10, 12, 14, 15, 16, 17, 18}},
        {"while 0 is the oldest nothing older than the newest fits", {0, 5, 3, 5}, {0, 5}},
    };
    uint32_t stream = 1;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        for (int32_t sequence : c.arrivals)
            deliver(stream, sequence, 1, static_cast<float>(sequence));
        // Prebuffer target 0: the stream plays at once.
        EXPECT_EQ(drainFirstFrames(1), c.pulled);
        receiver->removeStream(stream++);
    }
}

TEST_F(ReceiverTest, EqualSequencesKeepTheirArrivalOrder)
{
    deliver(1, 10, 1, 1.0f);
    deliver(1, 11, 1, 2.0f);
    deliver(1, 11, 1, 3.0f);
    deliver(1, 10, 1, 4.0f);
    EXPECT_EQ(drainFirstFrames(1), (std::vector<float>{1.0f, 4.0f, 2.0f, 3.0f}));
}

namespace
{
// Blocks of 4 frames; block s has sequence 10 + s and holds 100 * (s + 1) + j in frame j on
// the left, its negation on the right.
class ShorteningTest : public ReceiverTest
{
protected:
    static constexpr int n = 4;

    void SetUp() override { receiver->setLatency(0, 4, false); }

    void deliverRamp(int32_t s)
    {
        float left[n];
        float right[n];
        for (int j = 0; j < n; ++j)
        {
            left[j] = 100.0f * static_cast<float>(s + 1) + static_cast<float>(j);
            right[j] = -left[j];
        }
        receiver->decoded(10 + s, 1, "Peer", 1, 0, left, right, n, StreamSource::Server);
    }

    // A one-frame pull cuts the front block but keeps it: the length is the block count.
    int queued()
    {
        std::vector<PulledAudio> got = pull(1);
        return got.empty() ? 0 : got[0].queueLength;
    }
};
}

TEST_F(ShorteningTest, ThreeBlocksBecomeTwoCrossfades)
{
    for (int32_t s = 0; s < 5; ++s)
        deliverRamp(s);
    deliverRamp(5);  // 5 queued and no countdown: shortened, then 5 is added
    std::vector<PulledAudio> all = pull(5 * n);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].queueLength, 0);
    const float* left = all[0].buffer->left.get();
    const float* right = all[0].buffer->right.get();
    EXPECT_FLOAT_EQ(left[0], 100.0f);  // block 0 untouched
    EXPECT_FLOAT_EQ(left[n], 200.0f);  // R starts as b0 (block 1)
    EXPECT_FLOAT_EQ(left[n + 1], 201.0f * (1.0f - 0.125f) + 301.0f * 0.125f);
    EXPECT_FLOAT_EQ(right[n + 1], -(201.0f * (1.0f - 0.125f) + 301.0f * 0.125f));
    EXPECT_FLOAT_EQ(left[2 * n], 350.0f);  // V starts as the mean of b1 and b2
    EXPECT_FLOAT_EQ(left[2 * n + 3], 403.0f * (0.5f + 0.375f) + 303.0f * (0.5f - 0.375f));
    EXPECT_FLOAT_EQ(left[3 * n], 500.0f);  // b3 (block 4)
    EXPECT_FLOAT_EQ(left[4 * n], 600.0f);  // the new block
}

TEST_F(ShorteningTest, CrossfadesCarryTheSequencesOfB0AndTheNext)
{
    for (int32_t s = 0; s < 6; ++s)
        deliverRamp(s);
    deliverRamp(2);  // lands behind V (sequence 12)
    EXPECT_EQ(drainFirstFrames(n), (std::vector<float>{100.0f, 200.0f, 350.0f, 300.0f, 500.0f, 600.0f}));
}

TEST_F(ShorteningTest, LastingOverflowShortensEveryThirdArrival)
{
    deliver(1, 10, 100, 1.0f);  // long enough for the one-frame pulls below
    for (int32_t s = 1; s < 6; ++s)
        deliverRamp(s);  // the sixth shortens
    EXPECT_EQ(queued(), 5);
    deliverRamp(6);
    EXPECT_EQ(queued(), 6);  // counts down
    deliverRamp(7);
    EXPECT_EQ(queued(), 7);  // counts down
    deliverRamp(8);
    EXPECT_EQ(queued(), 7);  // shortens again
}

TEST_F(ReceiverTest, ShorteningNeedsFourBlocksAndNeverReadsPastAShortOne)
{
    // A maximum below 3 leaves fewer than four blocks to work on: nothing is shortened.
    receiver->setLatency(0, 1, false);
    for (int32_t s = 0; s < 3; ++s)
        deliver(2, s, 4, 1.0f);
    EXPECT_EQ(pull(1)[0].queueLength, 3);
    receiver->removeStream(2);

    receiver->setLatency(0, 4, false);
    const int lengths[] = {4, 4, 2, 4, 4, 4};
    int32_t s = 0;
    for (int frames : lengths)
        deliver(1, s++, frames, 1.0f);
    std::vector<PulledAudio> all = pull(64);
    ASSERT_EQ(all.size(), 1u);
    // Block 0, R and V cut to the shortest of b0..b2 (2 frames), b3, the new block.
    EXPECT_FLOAT_EQ(all[0].buffer->left[4 + 2 + 2 + 4 + 4 - 1], 1.0f);
    EXPECT_FLOAT_EQ(all[0].buffer->left[4 + 2 + 2 + 4 + 4], 0.0f);
}

TEST_F(ReceiverTest, PullSplitsBlocksAndPadsUnderruns)
{
    deliver(1, 0, 300, 0.25f);
    deliver(1, 1, 300, 0.5f);
    std::vector<PulledAudio> first = pull(512);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].buffer->sampleCount, 512);
    EXPECT_FLOAT_EQ(first[0].buffer->left[299], 0.25f);
    EXPECT_FLOAT_EQ(first[0].buffer->left[300], 0.5f);
    EXPECT_FLOAT_EQ(first[0].buffer->right[511], -0.5f);
    EXPECT_EQ(first[0].queueLength, 1);  // the 88 frames left

    std::vector<PulledAudio> second = pull(512);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_FLOAT_EQ(second[0].buffer->left[87], 0.5f);
    for (int i = 88; i < 512; ++i)
        ASSERT_EQ(second[0].buffer->left[i], 0.0f) << i;
    EXPECT_EQ(second[0].queueLength, 0);

    // A dry playing stream gives nothing but keeps playing: new blocks play at once.
    EXPECT_TRUE(pull(512).empty());
    EXPECT_EQ(receiver->getPlayState(), 2);
    deliver(1, 2, 100, 0.75f);
    std::vector<PulledAudio> third = pull(512);
    ASSERT_EQ(third.size(), 1u);
    EXPECT_FLOAT_EQ(third[0].buffer->left[99], 0.75f);
    EXPECT_EQ(third[0].buffer->left[100], 0.0f);
}

// Resampled pulls vary by a frame or two from block to block: a stream that starts after the
// largest pull so far takes the slightly longer pulls that follow without its block growing on
// the audio thread.
TEST_F(ReceiverTest, PullsAFrameOrTwoLongerThanAnyBeforeMakeNoHeapCallForANewStream)
{
    constexpr int n = 256;
    std::vector<PulledAudio> pulled;
    pulled.reserve(4);
    ASSERT_TRUE(receiver->pullAudio(n, pulled));
    for (int32_t s = 0; s < 3; ++s)
        deliver(1, s, n, 0.25f);
    for (int frames : {n + 1, n + 2})
    {
        pulled.clear();
        const uint64_t calls = heapCallsDuring([&] { receiver->pullAudio(frames, pulled); });
        if (heapCallsCounted)
        {
            EXPECT_EQ(calls, 0u) << frames << " frames";
        }
        ASSERT_EQ(pulled.size(), 1u);
        EXPECT_EQ(pulled[0].buffer->sampleCount, frames);
        EXPECT_FLOAT_EQ(pulled[0].buffer->left[frames - 1], 0.25f);
    }
}

TEST_F(ReceiverTest, StreamsArePulledInStreamIdOrder)
{
    deliver(30, 0, 4, 3.0f);
    deliver(10, 0, 4, 1.0f);
    deliver(20, 0, 4, 2.0f);
    std::vector<PulledAudio> got = pull(4);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].buffer->streamId, 10);
    EXPECT_EQ(got[1].buffer->streamId, 20);
    EXPECT_EQ(got[2].buffer->streamId, 30);
}

TEST_F(ReceiverTest, SetLatencyRebuffersAndFlushes)
{
    receiver->setLatency(2, 30, true);
    for (int32_t s = 0; s < 3; ++s)
    {
        deliver(1, s, 4, 1.0f, StreamSource::Server);
        deliver(2, s, 4, 2.0f, StreamSource::Lan);
    }
    ASSERT_EQ(pull(1).size(), 2u);

    // Unchanged target, no flush, new maximum: no queue is touched.
    receiver->setLatency(2, 40, false);
    std::vector<PulledAudio> kept = pull(1);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].queueLength, 3);
    EXPECT_EQ(kept[1].queueLength, 3);

    // A new target empties and rebuffers server streams only.
    receiver->setLatency(1, 40, false);
    std::vector<PulledAudio> lanOnly = pull(1);
    ASSERT_EQ(lanOnly.size(), 1u);
    EXPECT_EQ(lanOnly[0].buffer->streamId, 2);
    deliver(1, 3, 4, 1.0f);
    EXPECT_EQ(pull(1).size(), 1u);  // LAN only: the server stream rebuffers
    deliver(1, 4, 4, 1.0f);
    EXPECT_EQ(pull(1).size(), 2u);

    // A flush empties LAN queues too, but a LAN stream keeps playing.
    receiver->setLatency(1, 40, true);
    EXPECT_TRUE(pull(1).empty());
    deliver(2, 10, 4, 2.0f, StreamSource::Lan);
    std::vector<PulledAudio> lan = pull(4);
    ASSERT_EQ(lan.size(), 1u);
    EXPECT_EQ(lan[0].buffer->streamId, 2);
}

TEST_F(ReceiverTest, JitterQueueHasACeiling)
{
    receiver->setLatency(0, -1, false);  // a negative maximum never shortens
    const int total = static_cast<int>(Receiver::maxJitterBlocks) + 10;
    for (int32_t s = 0; s < total; ++s)
        deliver(1, s, 2, static_cast<float>(s));
    std::vector<PulledAudio> got = pull(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].buffer->left[0], 10.0f);
    EXPECT_EQ(got[0].queueLength, static_cast<int>(Receiver::maxJitterBlocks));
}

namespace
{
std::vector<uint8_t> pcmMessage(int frames, float value)
{
    std::vector<float> samples(static_cast<size_t>(frames) * 2, value);
    std::vector<uint8_t> bytes(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}
}

TEST_F(ReceiverTest, WorkersDecodeMessagesIntoTheJitterQueue)
{
    receiver->setLatency(1, 30, true);
    const std::vector<uint8_t> message = pcmMessage(16, 0.5f);
    auto send = [&](uint32_t stream, uint32_t sequence) {
        receiver->packetReceived(sequence, stream, "Pcm", DatagramType::PcmAudio, 0, 0, message.data(),
                                 static_cast<uint32_t>(message.size()), StreamSource::Server);
    };
    send(5, 0);
    send(5, 1);
    send(6, 0);
    send(6, 1);
    std::vector<PulledAudio> got;
    waitFor([&] {
        std::vector<PulledAudio> now = pull(16);
        for (PulledAudio& p : now)
            got.push_back(std::move(p));
        return got.size() >= 2;
    });
    ASSERT_GE(got.size(), 2u);
    EXPECT_FLOAT_EQ(got[0].buffer->left[15], 0.5f);

    // The worker stays when its stream's jitter queue is dropped.
    receiver->removeStream(5);
    send(5, 2);
    send(5, 3);
    waitFor([&] {
        for (PulledAudio& p : pull(16))
            if (p.buffer->streamId == 5)
                return true;
        return false;
    });
}

TEST_F(ReceiverTest, AStreamThatPlayedIsRememberedOnceItStops)
{
    // The session's audio time-out looks once a second: a stream that played for less and then
    // ran dry (its server gone) must still count as having played.
    receiver->setLatency(2, 30, true);
    deliver(1, 0, 4, 1.0f);
    deliver(1, 1, 4, 1.0f);
    EXPECT_FALSE(receiver->hasPlayed()) << "buffering is not playing";
    deliver(1, 2, 4, 1.0f);
    EXPECT_EQ(receiver->getPlayState(), 2);
    EXPECT_TRUE(receiver->hasPlayed());
    receiver->setLatency(2, 30, true);
    receiver->removeStream(1);
    EXPECT_EQ(receiver->getPlayState(), 1);
    EXPECT_TRUE(receiver->hasPlayed());
}

TEST_F(ReceiverTest, RemovedStreamBuffersAfresh)
{
    receiver->setLatency(1, 30, true);
    deliver(1, 0, 4, 1.0f);
    deliver(1, 1, 4, 1.0f);
    ASSERT_EQ(pull(4).size(), 1u);
    receiver->removeStream(1);
    receiver->removeStream(99);  // unknown: nothing happens
    EXPECT_EQ(receiver->getPlayState(), 1);
    deliver(1, 2, 4, 1.0f);
    EXPECT_TRUE(pull(4).empty());
    deliver(1, 3, 4, 1.0f);
    EXPECT_EQ(pull(4).size(), 1u);
}

TEST(ReceiverLifetime, DeletesItselfOnceAfterItsLastWorker)
{
    for (int workers : {0, 1, 3})
    {
        SCOPED_TRACE(workers);
        std::atomic<int> deletions{0};
        Receiver* receiver = new ProbeReceiver(deletions);
        const std::vector<uint8_t> message = pcmMessage(4, 0.1f);
        for (int w = 0; w < workers; ++w)
            receiver->packetReceived(0, static_cast<uint32_t>(w + 1), "", DatagramType::PcmAudio, 0, 0,
                                     message.data(), static_cast<uint32_t>(message.size()), StreamSource::Server);
        receiver->stopAll();
        for (int i = 0; i < 5000 && deletions.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(deletions.load(), 1);
    }
}

namespace
{
// What the user interface does when the mixer retires a channel: drop its jitter queue.
class RemovingObserver : public AudioMixerObserver
{
public:
    explicit RemovingObserver(Receiver* receiver) : receiver(receiver) {}
    void channelAdded(uint32_t, const std::string&, int, bool, float, int, bool) override {}
    void channelRemoved(uint32_t id) override
    {
        receiver->removeStream(id);
        ++removed;
    }
    void channelRenamed(uint32_t, const std::string&) override {}
    void channelBufferReady(int, PLAudioBuffer&) override {}

    Receiver* receiver;
    std::atomic<int> removed{0};
};
}

// The audio thread pulls, mixes and retires channels (mixer lock, then the Receiver's)
// while a worker decodes into the Receiver: run under ThreadSanitizer.
TEST_F(ReceiverTest, ExpiredChannelLeavesTheReceiverUnderTheMixerLock)
{
    std::shared_ptr<AudioMixer> mixer = AudioMixer::getInstance();
    RemovingObserver observer(receiver);
    mixer->setObserver(&observer);
    const int32_t masterId = mixer->getChannelId("Master");
    const std::vector<uint8_t> message = pcmMessage(32, 0.25f);
    std::atomic<bool> stop{false};
    std::thread network([&] {
        for (uint32_t s = 0; !stop.load(); ++s)
        {
            receiver->packetReceived(s, 9, "Far", DatagramType::PcmAudio, 0, 0, message.data(),
                                     static_cast<uint32_t>(message.size()), StreamSource::Server);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // At least 300 device blocks, and more while no channel has expired yet (a slow machine
    // may take long to decode the first message).
    for (int block = 0; block < 300 || (observer.removed.load() == 0 && block < 30000); ++block)
    {
        std::vector<PulledAudio> pulled;
        receiver->pullAudio(32, pulled);
        for (PulledAudio& p : pulled)
            mixer->addBuffer(std::move(p.buffer), p.queueLength, ChannelRouting::Master);
        {
            // Age the stream's channel so that this mix retires it.
            ScopedCriticalSection guard(&mixer->getLock());
            if (Channel* channel = mixer->getChannel(9))
                channel->lastSeenTick -= 8000;
        }
        PLAudioBuffer out(32, masterId, "Master", StreamSource::Local);
        mixer->mixIntoChannel(out);
        mixer->clearBuffers();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    stop.store(true);
    network.join();
    EXPECT_GT(observer.removed.load(), 0);
    AudioMixer::deleteInstance();
}

// Streams beyond the ceiling: a playing stream keeps its place, the one silent longest gives
// its place to a new stream, and a new stream is refused while every stream plays.
TEST_F(ReceiverTest, StreamCeilingReleasesTheOldestSilentStreamFirst)
{
    ScopedFakeTicks ticks;
    const std::vector<uint8_t> message = pcmMessage(16, 0.5f);
    auto send = [&](uint32_t stream, uint32_t sequence) {
        receiver->packetReceived(sequence, stream, "Pcm", DatagramType::PcmAudio, 0, 0, message.data(),
                                 static_cast<uint32_t>(message.size()), StreamSource::Server);
    };
    // One frame per pull: every decoded stream shows up, and keeps the rest of its block.
    auto pulledStreams = [&] {
        std::set<int32_t> streams;
        for (const PulledAudio& p : pull(1))
            streams.insert(p.buffer->streamId);
        return streams;
    };
    const uint32_t ceiling = static_cast<uint32_t>(Receiver::maxDecodedStreams);
    for (uint32_t s = 1; s <= ceiling; ++s)
    {
        send(s, 0);
        ticks.advance(1);  // stream 1 was heard first, stream 2 next
    }
    std::set<int32_t> decoded;
    waitFor([&] {
        for (int32_t s : pulledStreams())
            decoded.insert(s);
        return decoded.size() == ceiling;
    });
    EXPECT_EQ(receiver->getDecodedStreamCount(), ceiling);

    // Everyone was heard just now: the newcomer is refused and counted.
    send(1000, 0);
    EXPECT_EQ(receiver->getRefusedMessageCount(), 1u);
    EXPECT_EQ(pulledStreams().count(1000), 0u);

    // Stream 1 plays on while the others fall silent: stream 2, silent longest, gives way.
    ticks.advance(Receiver::replaceableAfterMs);
    send(1, 1);
    send(1001, 0);
    EXPECT_EQ(receiver->getRefusedMessageCount(), 1u);
    EXPECT_EQ(receiver->getDecodedStreamCount(), ceiling);
    std::set<int32_t> now;
    waitFor([&] {
        now = pulledStreams();
        return now.count(1001) == 1;
    });
    EXPECT_EQ(now.count(1), 1u);
    EXPECT_EQ(now.count(2), 0u) << "the released stream's queue went with it";
    EXPECT_EQ(now.count(3), 1u);
    send(1, 2);
    EXPECT_EQ(receiver->getRefusedMessageCount(), 1u) << "a playing stream keeps its worker";
}

// A stream silent for longer than the mixer keeps its channel loses its worker and decoder.
TEST(ReceiverSilentStreams, AreReleasedOnceSilentForMoreThan7000Ms)
{
    ScopedFakeTicks ticks;
    auto link = std::make_shared<SessionLink>();
    link->setSynchronous(true);  // decoded on this thread: a pull sees every message sent
    Receiver* receiver = new Receiver(link);
    receiver->setLatency(0, 30, true);
    const std::vector<uint8_t> message = pcmMessage(16, 0.5f);
    uint32_t sequence = 0;
    auto send = [&](uint32_t stream) {
        receiver->packetReceived(sequence++, stream, "Pcm", DatagramType::PcmAudio, 0, 0, message.data(),
                                 static_cast<uint32_t>(message.size()), StreamSource::Server);
    };
    auto heard = [&] {
        std::set<int32_t> streams;
        std::vector<PulledAudio> pulled;
        receiver->pullAudio(1, pulled);
        for (const PulledAudio& p : pulled)
            streams.insert(p.buffer->streamId);
        return streams;
    };

    // Stream 1 keeps sending; 2 falls silent at once, 3 a millisecond later.
    const uint64_t start = ticks.now();
    send(1);
    send(2);
    ticks.set(start + 1);
    send(3);
    for (uint64_t ms = 1000; ms <= 6000; ms += 1000)
    {
        ticks.set(start + ms);
        send(1);
    }
    EXPECT_EQ(receiver->getDecodedStreamCount(), 3u);

    // Silent streams are looked for as messages arrive: 2 has been silent 7001 ms, 3 exactly 7000.
    ticks.set(start + 7001);
    send(1);
    EXPECT_EQ(receiver->getDecodedStreamCount(), 2u);
    EXPECT_EQ(heard(), (std::set<int32_t>{1, 3}));

    ticks.set(start + 8001);
    send(1);
    EXPECT_EQ(receiver->getDecodedStreamCount(), 1u);
    EXPECT_EQ(heard(), (std::set<int32_t>{1}));
    receiver->stopAll();
}
