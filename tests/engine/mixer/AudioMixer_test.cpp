/*
 * Drives the mixer through its public calls under a clock the tests set by hand, with an observer
 * that records what it is told. A block or raw message makes or refreshes the channel with its
 * stream id. Blocks then wait until they are collected or mixed and are dropped by clearBuffers,
 * while raw messages wait in a queue for popRawData. Mixing into an existing channel also removes
 * received channels that have been silent too long. Channel settings are read and changed with the
 * mixer's lock held, and the fixture drops the shared instance after each test so that no channel
 * carries over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/PLAudioBuffer.h"
#include "engine/core/PLBuffer.h"
#include "engine/mixer/AudioMixer.h"
#include "engine/mixer/AudioMixerObserver.h"
#include "platform/Platform.h"
#include "tests/support/HeapCalls.h"
#include "tests/support/ScopedFakeTicks.h"

namespace
{
struct Added
{
    uint32_t id;
    std::string name;
    int routing;
    bool enabled;
    float gain;
    int sourceKind;
    bool nameEditable;
};

// The callbacks append under the mutex, but tests read the vectors without it, so they may only
// look once no other thread is driving the mixer.
class RecordingObserver : public AudioMixerObserver
{
public:
    void channelAdded(uint32_t id, const std::string& name, int routing, bool enabled, float gain, int sourceKind,
                      bool nameEditable) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        added.push_back({id, name, routing, enabled, gain, sourceKind, nameEditable});
    }
    void channelRemoved(uint32_t id) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        removed.push_back(id);
    }
    void channelRenamed(uint32_t id, const std::string& name) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        renamed.emplace_back(id, name);
    }
    void channelBufferReady(int id, PLAudioBuffer& block) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ready.push_back(id);
        if (scaleReadyBlocks != 1.0f)
            for (int i = 0; i < block.sampleCount; ++i)
                block.left[i] *= scaleReadyBlocks;
    }

    std::vector<Added> added;
    std::vector<uint32_t> removed;
    std::vector<std::pair<uint32_t, std::string>> renamed;
    std::vector<int> ready;
    // At 1 the blocks are left untouched. Any other value scales the left side in place, which
    // shows whether the mixer goes on with the very block the observer was handed.
    float scaleReadyBlocks = 1.0f;

private:
    // The mixer calls its observer from whichever thread drives it.
    std::mutex mutex;
};

// Fills each side with one constant, so a single frame of a mix is enough to check the arithmetic.
// The default source is a received one, whose channel can expire; a test that needs another source
// has to name it.
std::unique_ptr<PLAudioBuffer> block(uint32_t streamId, int frames, float left, float right,
                                     const std::string& name = "Remote",
                                     StreamSource source = StreamSource::Server)
{
    auto b = std::make_unique<PLAudioBuffer>(frames, static_cast<int32_t>(streamId), name, source);
    for (int i = 0; i < frames; ++i)
    {
        b->left[i] = left;
        b->right[i] = right;
    }
    return b;
}

class AudioMixerTest : public ::testing::Test
{
protected:
    // Dropping the instance also detaches the observer, as the test of the deleted mixer checks.
    // That matters because the observer member is destroyed before the mixer member, which may
    // still hold the last reference.
    void TearDown() override { AudioMixer::deleteInstance(); }

    // Declared first, so the fake clock exists before getInstance runs and outlives the fixture's
    // hold on the mixer.
    ScopedFakeTicks ticks;
    std::shared_ptr<AudioMixer> mixer = AudioMixer::getInstance();
    RecordingObserver observer;
};
}

TEST_F(AudioMixerTest, SetObserverMakesMasterAndSend)
{
    mixer->setObserver(&observer);
    ASSERT_EQ(observer.added.size(), 2u);
    const Added& master = observer.added[0];
    const Added& send = observer.added[1];
    EXPECT_EQ(master.name, "Master");
    EXPECT_EQ(master.routing, ChannelRouting::Master);
    EXPECT_EQ(master.sourceKind, ChannelSourceKind::MasterBus);
    EXPECT_FALSE(master.nameEditable);
    EXPECT_EQ(send.name, "Send");
    EXPECT_EQ(send.routing, ChannelRouting::Session);
    EXPECT_EQ(send.sourceKind, ChannelSourceKind::SendBus);
    EXPECT_TRUE(send.nameEditable);
    for (const Added& a : observer.added)
    {
        EXPECT_TRUE(a.enabled);
        EXPECT_FLOAT_EQ(a.gain, 1.0f);
    }
    EXPECT_EQ(static_cast<uint32_t>(mixer->getChannelId("Master")), master.id);
    EXPECT_EQ(static_cast<uint32_t>(mixer->getChannelId("Send")), send.id);
    EXPECT_NE(master.id, send.id);

    // Held for as long as the channel pointer is used, since a channel can be taken away when it
    // expires.
    ScopedCriticalSection guard(&mixer->getLock());
    Channel* channel = mixer->getChannel(master.id);
    ASSERT_NE(channel, nullptr);
    // The stored gain is not the announced one: the observer was told 1.0 for Master, while the
    // mix multiplies by 0.5. Tests that want plain sums therefore set Master's gain to 1 first.
    EXPECT_FLOAT_EQ(channel->gain, 0.5f);
    EXPECT_EQ(channel->label, "Master");
    EXPECT_EQ(mixer->getObserver(), &observer);
}

TEST_F(AudioMixerTest, ChannelIdsAreRememberedAndSkipTakenIds)
{
    ticks.set(5000);
    const int first = mixer->getChannelId("A");
    EXPECT_GE(first, 0);
    EXPECT_EQ(mixer->getChannelId("A"), first);
    EXPECT_EQ(mixer->getChannel(static_cast<uint32_t>(first)), nullptr);  // no channel is made

    // Ids follow the tick from where "A" started.
    const uint32_t at2000 = (static_cast<uint32_t>(first) + 2000u) & 0x7fffffffu;
    mixer->addBuffer(block(at2000, 4, 0, 0), 0, ChannelRouting::Master);
    mixer->addBuffer(block(at2000 + 1u, 4, 0, 0), 0, ChannelRouting::Master);
    ticks.set(7000);
    // Ids advance one for one with the tick, so 2000 ms after "A" the candidate is at2000. That id
    // and the next belong to the streams added above, which leaves at2000 + 2.
    EXPECT_EQ(static_cast<uint32_t>(mixer->getChannelId("B")), at2000 + 2u);
    EXPECT_EQ(mixer->getChannelId("A"), first);

    // Past the largest int the id wraps.
    mixer->addBuffer(block(0x7fffffffu, 4, 0, 0), 0, ChannelRouting::Master);
    // Moves the clock on by exactly the distance from first to 0x7fffffff. That id is taken by the
    // block above, so the search steps to 0x80000000, which is negative as an int. Callers must
    // not treat a negative id as a failure.
    ticks.set(5000u + (0x7fffffffu - static_cast<uint32_t>(first)));
    EXPECT_EQ(mixer->getChannelId("C"), static_cast<int>(0x80000000u));
}

// Another client's stream carries that client's channel id. Two clients whose mixers start
// in the same millisecond (two processes on one machine) must not hand out the same ids, or
// the remote stream is taken for a local channel and mixed at its gain.
TEST_F(AudioMixerTest, MixersStartedTogetherGiveOutDifferentIds)
{
    AudioMixer local;
    AudioMixer remote;
    // Even without an observer this call makes the Master and Send channels, which the code below
    // looks up and uses without a null check.
    local.setObserver(nullptr);
    remote.setObserver(nullptr);
    const int32_t masterId = local.getChannelId("Master");
    const uint32_t remoteSend = static_cast<uint32_t>(remote.getChannelId("Send"));
    for (const char* name : {"Master", "Send"})
    {
        EXPECT_NE(static_cast<uint32_t>(remote.getChannelId(name)), static_cast<uint32_t>(masterId)) << name;
        EXPECT_NE(remote.getChannelId(name), local.getChannelId("Send")) << name;
    }

    // The remote "Send" stream plays at a new channel's gain, not at a local channel's.
    local.addBuffer(block(remoteSend, 4, 0.8f, 0.8f, "Send"), 0, ChannelRouting::Master);
    {
        ScopedCriticalSection guard(&local.getLock());
        // With both local gains at 1, a stream mistaken for a local channel would come out at 0.8.
        // At a new channel's gain it is 0.8 * 0.5 * 1 = 0.4. The stream shares the name "Send", so
        // this also shows that channels are matched by id and not by name.
        local.getChannel(static_cast<uint32_t>(masterId))->gain = 1.0f;
        local.getChannel(static_cast<uint32_t>(local.getChannelId("Send")))->gain = 1.0f;
    }
    // The id of the output block chooses the channel that is mixed into, and that channel's gain
    // is applied to the sum.
    PLAudioBuffer out(4, masterId, "Master", StreamSource::Local);
    local.mixIntoChannel(out);
    EXPECT_FLOAT_EQ(out.left[0], 0.4f);
    EXPECT_FLOAT_EQ(out.right[3], 0.4f);
    local.clearBuffers();
}

TEST_F(AudioMixerTest, AddBufferMakesAndAnnouncesChannel)
{
    mixer->setObserver(&observer);
    observer.added.clear();
    // Doubles the left side of each block as it arrives: 0.25 becomes 0.5, which is what
    // collectBuffers has to return below.
    observer.scaleReadyBlocks = 2.0f;
    mixer->addBuffer(block(42, 8, 0.25f, 0.5f, "Guitar", StreamSource::Lan), 3, ChannelRouting::Satellite);
    ASSERT_EQ(observer.added.size(), 1u);
    EXPECT_EQ(observer.added[0].id, 42u);
    EXPECT_EQ(observer.added[0].name, "Guitar");
    EXPECT_EQ(observer.added[0].routing, ChannelRouting::Satellite);
    EXPECT_FLOAT_EQ(observer.added[0].gain, 0.5f);
    EXPECT_EQ(observer.added[0].sourceKind, 6);
    EXPECT_FALSE(observer.added[0].nameEditable);
    EXPECT_EQ(observer.ready, std::vector<int>{42});

    // A second block refreshes the channel and is not announced again; the routing
    // argument only counts when the channel is made.
    mixer->addBuffer(block(42, 8, 0.25f, 0.5f, "Guitar", StreamSource::Lan), 7, ChannelRouting::Master);
    EXPECT_EQ(observer.added.size(), 1u);
    {
        ScopedCriticalSection guard(&mixer->getLock());
        Channel* channel = mixer->getChannel(42);
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->routing, ChannelRouting::Satellite);
        EXPECT_EQ(channel->bufferFill, 7);
    }

    std::vector<PLAudioBuffer*> satellite;
    // Blocks are sorted by the routing their channel holds now. Both therefore turn up here,
    // although the second was added with Master as its argument.
    mixer->collectBuffers(satellite, ChannelRouting::Satellite);
    ASSERT_EQ(satellite.size(), 2u);
    EXPECT_FLOAT_EQ(satellite[0]->left[0], 0.5f);  // changed in place by the observer
    std::vector<PLAudioBuffer*> master;
    mixer->collectBuffers(master, ChannelRouting::Master);
    EXPECT_TRUE(master.empty());

    mixer->clearBuffers();
    // Emptied by hand so that the check judges only what the next call collects, and no pointer
    // from before clearBuffers is kept.
    satellite.clear();
    mixer->collectBuffers(satellite, ChannelRouting::Satellite);
    EXPECT_TRUE(satellite.empty());
}

TEST_F(AudioMixerTest, RenameIsAnnouncedButLabelStays)
{
    mixer->setObserver(&observer);
    mixer->addBuffer(block(9, 2, 0, 0, "Old"), 0, ChannelRouting::Master);
    mixer->addBuffer(block(9, 2, 0, 0, "Old"), 0, ChannelRouting::Master);
    EXPECT_TRUE(observer.renamed.empty());
    mixer->addBuffer(block(9, 2, 0, 0, "New"), 0, ChannelRouting::Master);
    mixer->addBuffer(block(9, 2, 0, 0, "New"), 0, ChannelRouting::Master);
    // Each of the two "New" blocks is announced, not just the first, so an observer has to cope
    // with repeats of the same name.
    ASSERT_EQ(observer.renamed.size(), 2u);
    EXPECT_EQ(observer.renamed[0], std::make_pair(9u, std::string("New")));
    ScopedCriticalSection guard(&mixer->getLock());
    EXPECT_EQ(mixer->getChannel(9)->label, "Old");
}

namespace
{
// One row holds the settings of channel 77, the constant input on each side and the constant
// output expected. Where hasChannel is false the row's gain is not used.
struct MixCase
{
    const char* what;
    float gain;
    bool mono;
    bool enabled;
    bool hasChannel;
    float targetGain;  // 0 = no target
    float inL, inR;
    float expectL, expectR;
};
}

// The mono row shows the order of the sums: 0.7 * (1.0 + 0.4) = 0.98, times the gain of 0.5, gives
// 0.49 on both sides. In the target row the two gains multiply: 0.8 * 1.0 * 0.5 = 0.4.
TEST_F(AudioMixerTest, MixBuffersAppliesChannelSettings)
{
    const MixCase cases[] = {
        {"plain", 0.5f, false, true, true, 0, 1.0f, -0.5f, 0.5f, -0.25f},
        {"mono folds both inputs to both sides", 0.5f, true, true, true, 0, 1.0f, 0.4f, 0.49f, 0.49f},
        {"disabled adds nothing", 1.0f, false, false, true, 0, 1.0f, 1.0f, 0.0f, 0.0f},
        {"no channel mixes at gain 1", 0, false, true, false, 0, 0.3f, 0.6f, 0.3f, 0.6f},
        {"target halves the mix", 1.0f, false, true, true, 0.5f, 0.8f, -0.4f, 0.4f, -0.2f},
    };
    for (const MixCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new mixer for each row, as channel 77 would otherwise keep the settings of the row
        // before, and the row without a channel would find one.
        AudioMixer::deleteInstance();
        mixer = AudioMixer::getInstance();
        auto in = block(77, 4, c.inL, c.inR);
        // Taken before the block is moved into the mixer, which keeps it alive as long as it is
        // pending. In the row without a channel the local pointer stays the owner.
        PLAudioBuffer* inPtr = in.get();
        if (c.hasChannel)
        {
            mixer->addBuffer(std::move(in), 0, ChannelRouting::Master);
            ScopedCriticalSection guard(&mixer->getLock());
            Channel* channel = mixer->getChannel(77);
            channel->gain = c.gain;
            channel->mono = c.mono;
            channel->enabled = c.enabled;
        }
        // Gives the mixer a channel besides 77 in every row, so "no channel" means a lookup that
        // misses and not a mixer with no channels at all.
        mixer->addBuffer(block(88, 1, 0, 0), 0, ChannelRouting::Master);
        std::unique_ptr<Channel> target;
        if (c.targetGain != 0)
        {
            target = std::make_unique<Channel>(1, "T", ChannelRouting::Master, ChannelSourceKind::MasterBus);
            target->gain = c.targetGain;
        }
        PLAudioBuffer out(4);
        for (int i = 0; i < 4; ++i)
            out.left[i] = out.right[i] = 9.0f;  // overwritten, not added to
        std::vector<PLAudioBuffer*> list{inPtr};
        // The target is null when the row's targetGain is 0, and then no second gain is applied.
        mixer->mixBuffers(out, list, target.get());
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_FLOAT_EQ(out.left[i], c.expectL);
            EXPECT_FLOAT_EQ(out.right[i], c.expectR);
        }
    }
}

// Every gain is set to 1, so the expected values are plain sums. Frames 0 and 1 get both blocks,
// 0.5 + 0.125 = 0.625 on the left and 0.25 + 0.125 = 0.375 on the right. From frame 2 on only the
// long block is left, with 0.125. Reading past the short block's two frames would spoil that.
TEST_F(AudioMixerTest, ShortBlockContributesOnlyItsFrames)
{
    mixer->setObserver(&observer);
    const uint32_t masterId = static_cast<uint32_t>(mixer->getChannelId("Master"));
    {
        ScopedCriticalSection guard(&mixer->getLock());
        mixer->getChannel(masterId)->gain = 1.0f;
    }
    mixer->addBuffer(block(5, 2, 0.5f, 0.25f), 0, ChannelRouting::Master);
    mixer->addBuffer(block(6, 512, 0.125f, 0.125f), 0, ChannelRouting::Send);
    {
        ScopedCriticalSection guard(&mixer->getLock());
        mixer->getChannel(5)->gain = 1.0f;
        mixer->getChannel(6)->gain = 1.0f;
    }
    PLAudioBuffer out(512, static_cast<int32_t>(masterId), "Master", StreamSource::Local);
    mixer->mixIntoChannel(out);  // every pending block, whatever its routing
    EXPECT_FLOAT_EQ(out.left[0], 0.625f);
    EXPECT_FLOAT_EQ(out.right[1], 0.375f);
    EXPECT_FLOAT_EQ(out.left[2], 0.125f);
    EXPECT_FLOAT_EQ(out.right[511], 0.125f);
}

TEST_F(AudioMixerTest, MixIntoMissingChannelDoesNothing)
{
    mixer->addBuffer(block(5, 4, 0.5f, 0.5f), 0, ChannelRouting::Master);
    // Well past the 7000 ms limit, so channel 5 is due to go. It stays because mixing into an
    // unknown id returns before both the expiry pass and the clearing of the output.
    ticks.advance(60000);
    PLAudioBuffer out(4, 12345, "Nowhere", StreamSource::Local);
    out.left[0] = 3.0f;
    mixer->mixIntoChannel(out);
    EXPECT_FLOAT_EQ(out.left[0], 3.0f);
    ScopedCriticalSection guard(&mixer->getLock());
    EXPECT_NE(mixer->getChannel(5), nullptr);  // nothing expired either
}

TEST_F(AudioMixerTest, ReceivedChannelsExpireAfter7000Ms)
{
    mixer->setObserver(&observer);
    const int32_t masterId = mixer->getChannelId("Master");
    const uint32_t start = Platform::tickCount();
    mixer->addBuffer(block(100, 2, 0, 0, "Server", StreamSource::Server), 0, ChannelRouting::Master);
    mixer->addRawData(1, 200, "Midi", reinterpret_cast<const uint8_t*>("ab"), 2, StreamSource::Lan);
    // Leaves both channels without waiting blocks; whether they stay then depends on when they
    // were last fed, and mixing does not count as feeding.
    mixer->clearBuffers();

    PLAudioBuffer out(2, masterId, "Master", StreamSource::Local);
    // The limit itself still counts as alive: an age of 7000 ms keeps the channel and 7001 ms
    // removes it. A channel made by raw data follows the same rule as one made by audio.
    ticks.set(start + 7000);
    mixer->mixIntoChannel(out);
    EXPECT_TRUE(observer.removed.empty());

    ticks.set(start + 7001);
    mixer->mixIntoChannel(out);
    EXPECT_EQ(observer.removed, (std::vector<uint32_t>{100, 200}));
    {
        ScopedCriticalSection guard(&mixer->getLock());
        EXPECT_EQ(mixer->getChannel(100), nullptr);
        EXPECT_EQ(mixer->getChannel(200), nullptr);
        EXPECT_NE(mixer->getChannel(static_cast<uint32_t>(masterId)), nullptr);
        EXPECT_NE(mixer->getChannel(static_cast<uint32_t>(mixer->getChannelId("Send"))), nullptr);
    }

    // Local channels never expire, even across the tick's wrap.
    ticks.advance(10u * 24 * 3600 * 1000);
    mixer->mixIntoChannel(out);
    EXPECT_EQ(observer.removed.size(), 2u);

    // A stream coming back gets a new channel, announced again.
    observer.added.clear();
    mixer->addBuffer(block(100, 2, 0, 0, "Server", StreamSource::Server), 0, ChannelRouting::Master);
    ASSERT_EQ(observer.added.size(), 1u);
    EXPECT_EQ(observer.added[0].id, 100u);
}

// The audio thread neither allocates a new stream's channel nor frees an expired one: a
// channel taken back on expiry serves the next new stream, as new as a made one.
TEST_F(AudioMixerTest, NewAndExpiringStreamsMakeNoHeapCallAndTakenBackChannelsStartAfresh)
{
    // Asked for before setObserver makes the channel. The id is remembered for the name, so Master
    // is then made under this one and mixIntoChannel finds it.
    const int32_t masterId = mixer->getChannelId("Master");
    mixer->setObserver(nullptr);
    PLAudioBuffer out(2, masterId, "Master", StreamSource::Local);
    const uint32_t start = Platform::tickCount();
    std::vector<std::unique_ptr<PLAudioBuffer>> blocks;
    // The blocks are built ahead so that their own allocations are not counted. The name has 20
    // characters, more than the 15 that libstdc++ keeps inside a std::string, so copying it into a
    // string without reserved room would show up as a heap call.
    for (uint32_t id : {300u, 301u, 302u})
        blocks.push_back(block(id, 2, 0.5f, 0.5f, "A name of twenty b.."));
    // One audio pass: add, mix, clear. The blocks go in as raw pointers and stay owned by the
    // vector, so the mixer must neither free them nor use them after clearBuffers. With a count of
    // 0 only the mix runs, which is enough to expire channels.
    const auto play = [&](size_t first, size_t count) {
        return heapCallsDuring([&] {
            for (size_t i = first; i < first + count; ++i)
                mixer->addBuffer(blocks[i].get(), 4, ChannelRouting::Session);
            mixer->mixIntoChannel(out);
            mixer->clearBuffers();
        });
    };
    // Where heap calls cannot be counted the pass still has to run, because the steps below need
    // the channels it makes.
    if (heapCallsCounted)
        EXPECT_EQ(play(0, 2), 0u) << "two new streams";
    else
        play(0, 2);
    for (uint32_t id : {300u, 301u})
    {
        ScopedCriticalSection guard(&mixer->getLock());
        Channel* used = mixer->getChannel(id);
        ASSERT_NE(used, nullptr);
        // Every setting is moved away from its starting value, so anything left over in a reused
        // channel shows up in the checks on 302.
        used->label = "Renamed";
        used->gain = 0.9f;
        used->mono = true;
        used->enabled = false;
        used->satelliteTarget = 12;
        used->bufferFill = 9;
    }
    ticks.set(start + 7001);
    if (heapCallsCounted)
        EXPECT_EQ(play(0, 0), 0u) << "both expire";
    else
        play(0, 0);
    // Runs after the expiry pass, so the channels of 300 and 301 have already been taken back when
    // 302 asks for one.
    play(2, 1);
    ScopedCriticalSection guard(&mixer->getLock());
    EXPECT_EQ(mixer->getChannel(300), nullptr);
    const Channel* fresh = mixer->getChannel(302);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->id, 302u);
    EXPECT_EQ(fresh->name, "A name of twenty b..");
    EXPECT_EQ(fresh->label, "A name of twenty b..");
    EXPECT_EQ(fresh->routing, ChannelRouting::Session);
    EXPECT_EQ(fresh->sourceKind, static_cast<int>(StreamSource::Server));
    EXPECT_FLOAT_EQ(fresh->gain, 0.5f);
    EXPECT_TRUE(fresh->enabled);
    EXPECT_FALSE(fresh->mono);
    EXPECT_EQ(fresh->satelliteTarget, 0);
    // The block that makes a channel does not record its fill: play passes 4, yet 0 is stored.
    // Only a later block of the same stream sets it, as with the 7 in the test of addBuffer.
    EXPECT_EQ(fresh->bufferFill, 0);
    EXPECT_EQ(fresh->lastSeenTick, start + 7001);
}

// New streams keep coming, more than the mixer keeps ready: the network thread's pass
// between two blocks makes the taken channels again, so no stream's first block allocates.
TEST_F(AudioMixerTest, ReadyChannelsAreMadeAgainBetweenBlocksForEveryNewStream)
{
    const int32_t masterId = mixer->getChannelId("Master");
    mixer->setObserver(nullptr);
    PLAudioBuffer out(2, masterId, "Master", StreamSource::Local);
    constexpr size_t perBlock = 3;
    // The clock stands still in this test, so no channel expires and none is taken back for reuse.
    // With three times the ready number of streams, the later ones can only be served if
    // prepareChannels refills the stock.
    const size_t streams = 3 * AudioMixer::readyChannels;
    std::vector<std::unique_ptr<PLAudioBuffer>> blocks;
    for (size_t i = 0; i < streams; ++i)
        blocks.push_back(block(static_cast<uint32_t>(400 + i), 2, 0.5f, 0.5f, "A name of twenty b.."));
    for (size_t first = 0; first < streams; first += perBlock)
    {
        const uint64_t calls = heapCallsDuring([&] {
            for (size_t i = first; i < std::min(first + perBlock, streams); ++i)
                mixer->addBuffer(blocks[i].get(), 0, ChannelRouting::Master);
            mixer->mixIntoChannel(out);
            mixer->clearBuffers();
        });
        if (heapCallsCounted)
        {
            EXPECT_EQ(calls, 0u) << "new streams " << first << " and on";
        }
        // Kept outside the counted part because this is the step that may allocate.
        AudioMixer::prepareChannels();
    }
    ScopedCriticalSection guard(&mixer->getLock());
    for (size_t i = 0; i < streams; ++i)
        EXPECT_NE(mixer->getChannel(static_cast<uint32_t>(400 + i)), nullptr) << i;
}

TEST_F(AudioMixerTest, RefreshKeepsChannelAlive)
{
    mixer->setObserver(&observer);
    const int32_t masterId = mixer->getChannelId("Master");
    mixer->addBuffer(block(100, 2, 0, 0), 0, ChannelRouting::Master);
    mixer->addRawData(1, 200, "Midi", nullptr, 0, StreamSource::Server);
    // Each channel is 10000 ms old at the mix but was fed 5000 ms before it, so both stay. An
    // empty raw message is enough both to make a channel and to refresh it.
    ticks.advance(5000);
    mixer->addBuffer(block(100, 2, 0, 0), 0, ChannelRouting::Master);
    mixer->addRawData(2, 200, "Midi", nullptr, 0, StreamSource::Server);
    ticks.advance(5000);
    PLAudioBuffer out(2, masterId, "Master", StreamSource::Local);
    mixer->mixIntoChannel(out);
    EXPECT_TRUE(observer.removed.empty());
}

TEST_F(AudioMixerTest, PopRawDataTakesMidiOutMessagesInOrder)
{
    mixer->setObserver(&observer);
    observer.added.clear();
    const uint8_t one[] = {1};
    const uint8_t two[] = {2, 2};
    mixer->addBuffer(block(50, 2, 0, 0), 0, ChannelRouting::Master);  // an audio channel
    // Channel 50 exists already and keeps its Master routing, so this message waits and nothing is
    // announced. An unknown id such as 60 gets a new channel routed to MidiOut, at gain 1.
    mixer->addRawData(1, 50, "Audio", one, 1, StreamSource::Server);                       // not "Midi Out": stays
    mixer->addRawData(2, 60, "Keys", one, 1, StreamSource::Server);
    mixer->addRawData(3, 60, "Keys", two, 2, StreamSource::Server);
    ASSERT_EQ(observer.added.size(), 2u);
    EXPECT_EQ(observer.added[1].routing, ChannelRouting::MidiOut);
    EXPECT_FLOAT_EQ(observer.added[1].gain, 1.0f);

    std::unique_ptr<PLBuffer> first = mixer->popRawData();
    ASSERT_NE(first, nullptr);
    // Message 1 is older but is passed over, so one channel's blocked message does not hold up the
    // others.
    EXPECT_EQ(first->sequence, 2);
    EXPECT_EQ(first->flagByte, 255);
    EXPECT_EQ(first->length, 1u);
    std::unique_ptr<PLBuffer> second = mixer->popRawData();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->length, 2u);
    EXPECT_EQ(second->data[1], 2);
    // Null does not mean an empty queue: message 1 is still waiting.
    EXPECT_EQ(mixer->popRawData(), nullptr);

    // Once channel 50 is routed to "Midi Out" its waiting message comes through.
    {
        ScopedCriticalSection guard(&mixer->getLock());
        // The routing is looked up when a message is popped and not when it was added, so changing
        // it here releases a message already queued.
        mixer->getChannel(50)->routing = ChannelRouting::MidiOut;
    }
    std::unique_ptr<PLBuffer> late = mixer->popRawData();
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->sequence, 1);
}

TEST_F(AudioMixerTest, PopRawDataOfDisabledChannelDropsOneMessagePerCall)
{
    const uint8_t byte[] = {7};
    mixer->addRawData(1, 60, "Keys", byte, 1, StreamSource::Server);
    mixer->addRawData(2, 60, "Keys", byte, 1, StreamSource::Server);
    {
        ScopedCriticalSection guard(&mixer->getLock());
        mixer->getChannel(60)->enabled = false;
    }
    // Drops message 1 and returns null, leaving 2 in the queue.
    EXPECT_EQ(mixer->popRawData(), nullptr);
    {
        ScopedCriticalSection guard(&mixer->getLock());
        mixer->getChannel(60)->enabled = true;
        // Added while the channel is enabled, so the queue now holds 2 and 3. The call runs with
        // the lock already held by this thread, which the lock has to permit.
        mixer->addRawData(3, 60, "Keys", byte, 1, StreamSource::Server);
        mixer->getChannel(60)->enabled = false;
    }
    // Drops only 2. If one call emptied the queue, 3 would be lost as well and the last pop would
    // return null.
    EXPECT_EQ(mixer->popRawData(), nullptr);
    {
        ScopedCriticalSection guard(&mixer->getLock());
        mixer->getChannel(60)->enabled = true;
    }
    std::unique_ptr<PLBuffer> left = mixer->popRawData();
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->sequence, 3);
}

TEST_F(AudioMixerTest, RawDataQueueHasACeiling)
{
    const uint8_t byte[] = {0};
    const int total = static_cast<int>(AudioMixer::maxRawData) + 10;
    for (int i = 0; i < total; ++i)
        mixer->addRawData(i, 60, "Keys", byte, 1, StreamSource::Server);
    std::unique_ptr<PLBuffer> oldest = mixer->popRawData();
    ASSERT_NE(oldest, nullptr);
    // The sequences run from 0 to maxRawData + 9. The ten oldest, 0 to 9, made room for the
    // newest, so 10 comes out first.
    EXPECT_EQ(oldest->sequence, 10);
    // Starts at 1 for the message already popped.
    int count = 1;
    while (mixer->popRawData())
        ++count;
    EXPECT_EQ(count, static_cast<int>(AudioMixer::maxRawData));
}

TEST_F(AudioMixerTest, DeletedMixerStaysValidForItsHoldersAndIsReplaced)
{
    mixer->setObserver(&observer);
    std::shared_ptr<AudioMixer> old = mixer;
    AudioMixer::deleteInstance();
    std::shared_ptr<AudioMixer> fresh = AudioMixer::getInstance();
    EXPECT_NE(fresh, old);
    EXPECT_EQ(fresh->getObserver(), nullptr);
    // A new instance has no channels until setObserver is called on it, and it does not take over
    // those of the old one.
    EXPECT_EQ(fresh->getChannel(static_cast<uint32_t>(old->getChannelId("Master"))), nullptr);

    observer.added.clear();
    old->addRawData(1, 300, "Late", nullptr, 0, StreamSource::Server);  // a straggler on the old mixer
    EXPECT_TRUE(observer.added.empty());
    mixer = fresh;
}

// The audio thread mixes while the network thread adds raw data and refreshes channels,
// and the message thread changes channel settings: run under ThreadSanitizer. Each block is
// mixed whole with one setting, and the messages come out in the order they went in.
TEST_F(AudioMixerTest, ThreadsShareTheMixer)
{
    mixer->setObserver(&observer);
    const int32_t masterId = mixer->getChannelId("Master");
    mixer->addBuffer(block(7, 64, 0.1f, 0.1f), 0, ChannelRouting::Master);
    {
        ScopedCriticalSection guard(&mixer->getLock());
        mixer->getChannel(7)->gain = 1.0f;
        mixer->getChannel(static_cast<uint32_t>(masterId))->gain = 1.0f;
    }
    // Drops the block that was only needed to make channel 7. Left pending, it would add another
    // 0.1 or 0.14 to the first mix and count as a bad block.
    mixer->clearBuffers();
    std::atomic<bool> stop{false};
    std::thread network([&] {
        const uint8_t byte[] = {1};
        for (int i = 0; i < 2000; ++i)
        {
            std::shared_ptr<AudioMixer> m = AudioMixer::getInstance();
            m->addRawData(i, 60, "Keys", byte, 1, StreamSource::Server);
            ScopedCriticalSection guard(&m->getLock());
            // Looked up again under the lock on each pass, since a pointer kept from an earlier
            // pass could belong to a channel that has gone.
            if (Channel* c = m->getChannel(7))
                c->lastSeenTick = Platform::tickCount();
        }
    });
    std::thread ui([&] {
        while (!stop.load())
        {
            std::shared_ptr<AudioMixer> m = AudioMixer::getInstance();
            ScopedCriticalSection guard(&m->getLock());
            if (Channel* c = m->getChannel(7))
                c->mono = !c->mono;
        }
    });
    int32_t lastSequence = -1;
    int badBlocks = 0, outOfOrder = 0;
    // Takes at most one message and returns false when none comes out. Starting from -1 lets
    // sequence 0 pass. Gaps are accepted, because messages dropped at the queue's ceiling only
    // make the sequence jump forward.
    auto take = [&] {
        std::unique_ptr<PLBuffer> message = AudioMixer::getInstance()->popRawData();
        if (!message)
            return false;
        outOfOrder += message->sequence <= lastSequence ? 1 : 0;
        lastSequence = message->sequence;
        return true;
    };
    for (int i = 0; i < 2000; ++i)
    {
        std::shared_ptr<AudioMixer> m = AudioMixer::getInstance();
        take();
        m->addBuffer(block(7, 64, 0.1f, 0.1f), 0, ChannelRouting::Master);
        PLAudioBuffer out(64, masterId, "Master", StreamSource::Local);
        m->mixIntoChannel(out);
        m->clearBuffers();
        // 0.1 on each side as it is, 0.7 * (0.1 + 0.1) when folded to mono.
        const float first = out.left[0];
        const bool known = std::abs(first - 0.1f) < 1e-6f || std::abs(first - 0.14f) < 1e-6f;
        bool whole = true;
        // The comparison is exact: the input is constant, so a change of mono in the middle of a
        // block would leave some samples at 0.1 and others at 0.14.
        for (int k = 0; k < 64; ++k)
            whole = whole && out.left[k] == first && out.right[k] == first;
        badBlocks += known && whole ? 0 : 1;
    }
    // The network thread is joined before the queue is drained; otherwise a null could just mean
    // that it had not added its next message yet. The settings thread loops until stop is set, so
    // it has to be told before it is joined.
    network.join();
    stop.store(true);
    ui.join();
    while (take())
    {
    }
    EXPECT_EQ(0, badBlocks);
    EXPECT_EQ(0, outOfOrder);
    EXPECT_EQ(1999, lastSequence) << "the newest message is the last out";
}
