#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/PLCriticalSection.h"
#include "engine/core/StreamSource.h"
#include "engine/mixer/Channel.h"

class AudioMixerObserver;
class PLAudioBuffer;
class PLBuffer;

// The process-wide channel table and mixing point. One lock guards all of its state and
// every Channel's fields.
//
// getInstance hands out a shared handle: deleteInstance drops the singleton at once (the
// next getInstance makes a fresh mixer), while a thread still inside an operation of the
// old mixer keeps it alive until it lets go of its handle.
class AudioMixer
{
public:
    static std::shared_ptr<AudioMixer> getInstance();
    // Clears the singleton, then releases it; the old mixer announces nothing more.
    static void deleteInstance();

    AudioMixer();
    virtual ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // Callers that read or write a Channel enter this lock before getChannel and leave it
    // after their last access to the channel.
    PLCriticalSection& getLock() { return lock; }

    // Stores the observer and makes the local channels "Master" and "Send".
    void setObserver(AudioMixerObserver* newObserver);
    AudioMixerObserver* getObserver();

    // The id remembered for the name, else a new one not used by any channel.
    int getChannelId(const std::string& name);
    // Valid only while the caller holds getLock().
    Channel* getChannel(uint32_t id);
    // Whether the id is that of "Master" or "Send". Any thread, without the lock: the
    // network thread asks for every received message.
    bool isLocalChannelId(uint32_t id) const;

    // Makes or refreshes the block's channel and queues the block until clearBuffers.
    // routing only matters when the channel is made. The mixer owns the block.
    void addBuffer(std::unique_ptr<PLAudioBuffer> block, int bufferFill, int routing);
    // The same for a block that stays the caller's and outlives clearBuffers (a block
    // handed out by Receiver::pullAudio does): nothing is allocated or freed for it.
    void addBuffer(PLAudioBuffer* block, int bufferFill, int routing);
    // Makes or refreshes a "Midi Out" channel and queues a copy of the data.
    void addRawData(int32_t sequence, uint32_t streamId, const std::string& name, const uint8_t* data,
                    uint32_t length, StreamSource sourceType);
    // The oldest raw-data message of an existing "Midi Out" channel: null when there is
    // none, or when that channel is disabled (the message is then dropped).
    std::unique_ptr<PLBuffer> popRawData();

    // Appends every pending block whose channel has the routing; they stay the mixer's
    // and are valid until clearBuffers.
    void collectBuffers(std::vector<PLAudioBuffer*>& list, int routing);
    // Overwrites out with the mix of the list (each block with its channel's gain, mono
    // rule and enabled flag), scaled by target's gain when target is given. out must not
    // be one of the listed blocks.
    void mixBuffers(PLAudioBuffer& out, const std::vector<PLAudioBuffer*>& list, Channel* target);
    // Mixes every pending block into out with the gain of out's channel, then retires the
    // received channels silent for more than 7000 ms.
    void mixIntoChannel(PLAudioBuffer& out);
    void clearBuffers();

    // Off the audio thread: makes channels ready for new streams again once the audio
    // thread has taken some. Cheap when none was taken.
    static void prepareChannels();

    // Raw-data messages kept at most; beyond it the oldest is dropped, since messages of
    // an expired or never-played channel are not drained.
    static constexpr size_t maxRawData = 1024;
    // A received channel expires once it has been silent for longer than this.
    static constexpr int32_t expiryMs = 7000;

    // Channels kept ready, so that a new stream's first block allocates nothing; expired
    // channels go back among them, so that the audio thread frees nothing either.
    static constexpr size_t readyChannels = 16;
    static constexpr size_t maxSpareChannels = 64;
    // Room for a received stream's name (cut to 20 bytes) without allocating.
    static constexpr size_t nameRoom = 32;

private:
    using ChannelMap = std::map<uint32_t, std::unique_ptr<Channel>>;

    // A channel for a new stream: a ready one when there is one. Under the lock.
    void addChannel(uint32_t id, const std::string& name, int routing, int sourceKind);
    void fillSpareChannels();
    // Channels with room for their names, made without the lock.
    static std::vector<ChannelMap::node_type> makeSpareChannels(size_t count);
    void mix(PLAudioBuffer& out, const std::vector<PLAudioBuffer*>& blocks, Channel* target);

    AudioMixerObserver* observer = nullptr;
    // Added to the tick that new ids start from. A received stream's id is the sender's
    // channel id, also drawn from the millisecond tick: clients on one machine started
    // together would otherwise give out the same ids, and a remote stream would land on a
    // local channel ("Master" or "Send") and play at its gain.
    const uint32_t idOffset;
    // The blocks of the current device block, in the order added; owned holds those the
    // mixer was given.
    std::vector<PLAudioBuffer*> pending;
    std::vector<std::unique_ptr<PLAudioBuffer>> owned;
    ChannelMap channels;
    std::vector<ChannelMap::node_type> spareChannels;
    std::map<std::string, int> channelIds;
    std::vector<std::unique_ptr<PLBuffer>> rawData;
    PLCriticalSection lock;
    // The ids of "Master" and "Send" once made, -1 before.
    std::atomic<int64_t> localChannelIds[2] = {{-1}, {-1}};
};
