/*
 * Holds the mixer's channels by stream id and sums the audio blocks of the current device block
 * into output buffers. addBuffer registers or refreshes a block's channel, shows the block to the
 * observer and queues it; collectBuffers, mixBuffers and mixIntoChannel then read the queue or a
 * list drawn from it, and clearBuffers ends the cycle. Raw messages take a separate, bounded queue
 * from addRawData to popRawData. The mixer's lock guards the channels and queues, and it must be
 * re-entrant, since setObserver calls getChannelId while holding it.
 */
#include "engine/mixer/AudioMixer.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>

#include "engine/core/PLAudioBuffer.h"
#include "engine/core/PLBuffer.h"
#include "engine/mixer/AudioMixerObserver.h"
#include "platform/Platform.h"

namespace
{
// Guards the instance pointer, not the mixer behind it. It is released before a mixer's lock is
// taken.
std::mutex instanceMutex;
// Never destroyed: detached engine threads may still ask for it while the process exits.
std::shared_ptr<AudioMixer>& instance = *new std::shared_ptr<AudioMixer>;

// What setObserver needs to announce a bus channel, gathered under the lock so that the observer
// can be called after it is released.
struct ChannelNotice
{
    uint32_t id;
    std::string name;
    int routing;
    float gain;
    int sourceKind;
    bool nameEditable;
};
}

// Makes a mixer on first use and again after deleteInstance. The returned pointer shares
// ownership, so a caller's mixer outlives its removal here.
std::shared_ptr<AudioMixer> AudioMixer::getInstance()
{
    std::lock_guard<std::mutex> guard(instanceMutex);
    if (!instance)
        instance = std::make_shared<AudioMixer>();
    return instance;
}

void AudioMixer::deleteInstance()
{
    // Declared before the guard below, so it is destroyed after it: the lock is released before
    // the last reference can destroy the mixer that contains it.
    std::shared_ptr<AudioMixer> old;
    {
        std::lock_guard<std::mutex> guard(instanceMutex);
        old.swap(instance);
    }
    if (!old)
        return;
    // A thread still holding the old mixer must not announce channels of a session that
    // has ended.
    ScopedCriticalSection guard(&old->lock);
    old->observer = nullptr;
}

namespace
{
// Blocks of one device block that fit without the list growing on the audio thread.
constexpr size_t pendingRoom = 64;

// Set when the audio thread took a ready channel; the next prepareChannels makes more.
std::atomic<bool> channelsWanted{false};
}

AudioMixer::AudioMixer() : idOffset(std::random_device{}())
{
    pending.reserve(pendingRoom);
    owned.reserve(pendingRoom);
    spareChannels.reserve(maxSpareChannels);
    // No other thread sees the mixer yet. Its lock is not taken here: getInstance makes it
    // under the instance mutex, which must not come before the mixer's lock.
    for (ChannelMap::node_type& node : makeSpareChannels(readyChannels))
        spareChannels.push_back(std::move(node));
}

// Builds map nodes ahead of time by inserting each channel into a temporary map and extracting it
// again. Such a node can later join the channel map without being allocated there. Id 0 and the
// empty name are placeholders until reset.
std::vector<AudioMixer::ChannelMap::node_type> AudioMixer::makeSpareChannels(size_t count)
{
    std::vector<ChannelMap::node_type> made;
    made.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        auto channel = std::make_unique<Channel>(0, std::string(), ChannelRouting::Master, ChannelSourceKind::Server);
        channel->name.reserve(nameRoom);
        channel->label.reserve(nameRoom);
        ChannelMap single;
        single.emplace(0, std::move(channel));
        made.push_back(single.extract(single.begin()));
    }
    return made;
}

void AudioMixer::fillSpareChannels()
{
    size_t missing;
    {
        ScopedCriticalSection guard(&lock);
        // Taking the smaller value first keeps the unsigned subtraction from wrapping when the
        // list already holds more than readyChannels.
        missing = readyChannels - std::min(readyChannels, spareChannels.size());
    }
    // Made without the lock, which the audio thread takes every block.
    std::vector<ChannelMap::node_type> made = makeSpareChannels(missing);
    // The list may have grown while the lock was free, so the room is checked again for each node.
    // Nodes that no longer fit are freed with made, which is destroyed after this guard has let
    // go.
    ScopedCriticalSection guard(&lock);
    // Within the room reserved with the mixer: the list never grows on the audio thread.
    for (ChannelMap::node_type& node : made)
        if (spareChannels.size() < spareChannels.capacity())
            spareChannels.push_back(std::move(node));
}

void AudioMixer::prepareChannels()
{
    // Reads and clears the request in one step, so a request raised while the list is being filled
    // stays set for the next call.
    if (!channelsWanted.exchange(false))
        return;
    std::shared_ptr<AudioMixer> mixer;
    {
        std::lock_guard<std::mutex> guard(instanceMutex);
        // The copy keeps the mixer alive during the fill, and lets the instance mutex go before
        // the mixer's lock is taken. No mixer is created here.
        mixer = instance;
    }
    if (mixer)
        mixer->fillSpareChannels();
}

void AudioMixer::addChannel(uint32_t id, const std::string& name, int routing, int sourceKind)
{
    // The caller holds the lock and has checked that the id is not in the map. With no spare left
    // the channel is allocated on the spot.
    if (spareChannels.empty())
    {
        channels.emplace(id, std::make_unique<Channel>(id, name, routing, sourceKind));
        return;
    }
    ChannelMap::node_type node = std::move(spareChannels.back());
    spareChannels.pop_back();
    channelsWanted.store(true);
    // A key can be changed only while its node is outside a map, so the id is set before the
    // insert.
    node.key() = id;
    node.mapped()->reset(id, name, routing, sourceKind);
    channels.insert(std::move(node));
}

AudioMixer::~AudioMixer() = default;

// Also makes sure that the two bus channels exist, even when the observer is null. try_emplace
// leaves a bus that is already there with its settings.
void AudioMixer::setObserver(AudioMixerObserver* newObserver)
{
    ChannelNotice notices[2];
    {
        ScopedCriticalSection guard(&lock);
        observer = newObserver;
        const int masterId = getChannelId("Master");
        channels.try_emplace(static_cast<uint32_t>(masterId),
                             std::make_unique<Channel>(masterId, "Master", ChannelRouting::Master,
                                                       ChannelSourceKind::MasterBus));
        notices[0] = {static_cast<uint32_t>(masterId), "Master", ChannelRouting::Master, 1.0f,
                      ChannelSourceKind::MasterBus, false};
        // Looked up only once Master is in the map. On the same tick both names start from the
        // same number, and it is the occupied entry that moves Send on: if Master got 1000, Send
        // gets 1001.
        const int sendId = getChannelId("Send");
        channels.try_emplace(static_cast<uint32_t>(sendId),
                             std::make_unique<Channel>(sendId, "Send", ChannelRouting::Session,
                                                       ChannelSourceKind::SendBus));
        notices[1] = {static_cast<uint32_t>(sendId), "Send", ChannelRouting::Session, 1.0f,
                      ChannelSourceKind::SendBus, true};
        // Kept as atomics so that isLocalChannelId can answer without the lock.
        localChannelIds[0].store(static_cast<uint32_t>(masterId));
        localChannelIds[1].store(static_cast<uint32_t>(sendId));
    }
    if (!newObserver)
        return;
    for (const ChannelNotice& n : notices)
        newObserver->channelAdded(n.id, n.name, n.routing, true, n.gain, n.sourceKind, n.nameEditable);
}

AudioMixerObserver* AudioMixer::getObserver()
{
    ScopedCriticalSection guard(&lock);
    return observer;
}

// Gives a name the same id each time it is asked for. A new id steps past the ids of existing
// channels, server streams included.
int AudioMixer::getChannelId(const std::string& name)
{
    ScopedCriticalSection guard(&lock);
    auto known = channelIds.find(name);
    if (known != channelIds.end())
        return known->second;
    // Started below 2^31, as a tick of a machine up for less than 24 days is: ids travel as
    // ints, and some readers take a negative one for none. Counted in 32-bit unsigned
    // arithmetic, so that the id wraps instead of overflowing.
    uint32_t id = (Platform::tickCount() + idOffset) & 0x7fffffffu;
    while (channels.count(id))
        ++id;
    channelIds[name] = static_cast<int>(id);
    return static_cast<int>(id);
}

// The lock is released on return, so the pointer is good only while the channel stays in the map;
// mixIntoChannel can erase or recycle an expired one.
Channel* AudioMixer::getChannel(uint32_t id)
{
    ScopedCriticalSection guard(&lock);
    auto found = channels.find(id);
    return found == channels.end() ? nullptr : found->second.get();
}

bool AudioMixer::isLocalChannelId(uint32_t id) const
{
    for (const std::atomic<int64_t>& local : localChannelIds)
        if (local.load() == int64_t(id))
            return true;
    return false;
}

// Takes ownership: the block lives in owned until clearBuffers, while the queue holds a bare
// pointer to it.
void AudioMixer::addBuffer(std::unique_ptr<PLAudioBuffer> block, int bufferFill, int routing)
{
    PLAudioBuffer* added = block.get();
    {
        ScopedCriticalSection guard(&lock);
        owned.push_back(std::move(block));
    }
    addBuffer(added, bufferFill, routing);
}

// Does not take ownership: the block has to stay alive until clearBuffers, because pending keeps
// the pointer.
void AudioMixer::addBuffer(PLAudioBuffer* block, int bufferFill, int routing)
{
    const uint32_t streamId = static_cast<uint32_t>(block->streamId);
    AudioMixerObserver* announceTo;
    bool added = false;
    bool renamed = false;
    {
        ScopedCriticalSection guard(&lock);
        announceTo = observer;
        auto found = channels.find(streamId);
        if (found == channels.end())
        {
            addChannel(streamId, block->name, routing, static_cast<int>(block->sourceType));
            added = true;
        }
        else
        {
            Channel& channel = *found->second;
            // Keeps the channel from expiring in mixIntoChannel.
            channel.lastSeenTick = Platform::tickCount();
            channel.bufferFill = bufferFill;
            renamed = channel.label != block->name;
        }
    }
    // Observer calls run without the lock: channelBufferReady runs a plug-in chain.
    if (announceTo)
    {
        if (added)
            announceTo->channelAdded(streamId, block->name, routing, true, 0.5f, static_cast<int>(block->sourceType),
                                     false);
        if (renamed)
            announceTo->channelRenamed(streamId, block->name);
        announceTo->channelBufferReady(static_cast<int>(streamId), *block);
    }
    // Queued only after the observer has returned, so a mix on another thread cannot pick up the
    // block while plug-ins are still working on it.
    ScopedCriticalSection guard(&lock);
    pending.push_back(block);
}

void AudioMixer::addRawData(int32_t sequence, uint32_t streamId, const std::string& name, const uint8_t* data,
                            uint32_t length, StreamSource sourceType)
{
    AudioMixerObserver* announceTo = nullptr;
    {
        ScopedCriticalSection guard(&lock);
        auto found = channels.find(streamId);
        if (found == channels.end())
        {
            channels.emplace(streamId,
                             std::make_unique<Channel>(streamId, name, ChannelRouting::MidiOut, static_cast<int>(sourceType)));
            // Set only for a new channel, so later messages of the stream are not announced again.
            announceTo = observer;
        }
        else
        {
            found->second->lastSeenTick = Platform::tickCount();
        }
        // When the queue is full the oldest message gives way to the new one.
        if (rawData.size() >= maxRawData)
            rawData.erase(rawData.begin());
        rawData.push_back(std::make_unique<PLBuffer>(sequence, static_cast<int32_t>(streamId), name, uint8_t(255),
                                                     uint16_t(0), data, length, sourceType));
    }
    if (announceTo)
        announceTo->channelAdded(streamId, name, ChannelRouting::MidiOut, true, 1.0f, static_cast<int>(sourceType),
                                 false);
}

// Returns the oldest message whose channel is routed to MidiOut; messages passed over stay queued.
std::unique_ptr<PLBuffer> AudioMixer::popRawData()
{
    ScopedCriticalSection guard(&lock);
    for (auto it = rawData.begin(); it != rawData.end(); ++it)
    {
        auto found = channels.find(static_cast<uint32_t>((*it)->streamId));
        if (found == channels.end() || found->second->routing != ChannelRouting::MidiOut)
            continue;
        std::unique_ptr<PLBuffer> message = std::move(*it);
        rawData.erase(it);
        // The message is already out of the queue, so a disabled channel discards it. A null
        // result therefore does not prove that the queue is empty.
        if (!found->second->enabled)
            return nullptr;
        return message;
    }
    return nullptr;
}

// Appends to list without clearing it. Blocks whose channel is gone are left out, and the pointers
// are good until clearBuffers.
void AudioMixer::collectBuffers(std::vector<PLAudioBuffer*>& list, int routing)
{
    ScopedCriticalSection guard(&lock);
    for (PLAudioBuffer* block : pending)
    {
        auto found = channels.find(static_cast<uint32_t>(block->streamId));
        if (found != channels.end() && found->second->routing == routing)
            list.push_back(block);
    }
}

// Sums block by block rather than frame by frame: each frame still receives the blocks in
// list order, so the sums are the same, and each block's channel is looked up once.
void AudioMixer::mix(PLAudioBuffer& out, const std::vector<PLAudioBuffer*>& blocks, Channel* target)
{
    // Reads the channel map without locking, so callers must hold the lock.
    const int frames = out.sampleCount;
    float* outL = out.left.get();
    float* outR = out.right.get();
    std::fill(outL, outL + frames, 0.0f);
    std::fill(outR, outR + frames, 0.0f);
    for (const PLAudioBuffer* entry : blocks)
    {
        const PLAudioBuffer& block = *entry;
        // A block without a channel is still mixed, in stereo and at full gain.
        float gain = 1.0f;
        bool mono = false;
        auto found = channels.find(static_cast<uint32_t>(block.streamId));
        if (found != channels.end())
        {
            if (!found->second->enabled)
                continue;
            gain = found->second->gain;
            mono = found->second->mono;
        }
        // A block shorter than the output adds to its first frames only; a longer one is cut off.
        const int count = std::min(frames, block.sampleCount);
        const float* inL = block.left.get();
        const float* inR = block.right.get();
        if (mono)
        {
            for (int i = 0; i < count; ++i)
            {
                const float l = inL[i] * gain;
                const float r = inR[i] * gain;
                // Both inputs go to both sides at 0.7: a left sample of 1.0 with a silent right
                // adds 0.7 to each. The product is a double and each sum is rounded to float, so
                // regrouping the terms can change the last bits.
                const float sumL = static_cast<float>(static_cast<float>(outL[i] + 0.7 * l) + 0.7 * r);
                const float sumR = static_cast<float>(static_cast<float>(outR[i] + 0.7 * l) + 0.7 * r);
                outL[i] = sumL;
                outR[i] = sumR;
            }
        }
        else
        {
            for (int i = 0; i < count; ++i)
            {
                outL[i] += inL[i] * gain;
                outR[i] += inR[i] * gain;
            }
        }
    }
    // The target's gain applies to the finished sum, on top of each block's own gain.
    if (target)
    {
        const float targetGain = target->gain;
        for (int i = 0; i < frames; ++i)
        {
            outL[i] *= targetGain;
            outR[i] *= targetGain;
        }
    }
}

void AudioMixer::mixBuffers(PLAudioBuffer& out, const std::vector<PLAudioBuffer*>& list, Channel* target)
{
    ScopedCriticalSection guard(&lock);
    mix(out, list, target);
}

// Mixes every pending block, whatever its routing, into the channel named by out.streamId, then
// retires channels that have gone quiet. If that channel does not exist, out is left untouched and
// nothing expires.
void AudioMixer::mixIntoChannel(PLAudioBuffer& out)
{
    ScopedCriticalSection guard(&lock);
    auto targetEntry = channels.find(static_cast<uint32_t>(out.streamId));
    if (targetEntry == channels.end())
        return;
    mix(out, pending, targetEntry->second.get());

    const uint32_t now = Platform::tickCount();
    for (auto it = channels.begin(); it != channels.end();)
    {
        Channel& channel = *it->second;
        // The signed difference survives the wrap of the 32-bit tick: last seen at 0xfffffffb and
        // now 5 gives 10 ms. Local channels do not expire.
        if (ChannelSourceKind::isLocal(channel.sourceKind) ||
            static_cast<int32_t>(now - channel.lastSeenTick) <= expiryMs)
        {
            ++it;
            continue;
        }
        // Announced with the lock held: the observer drops the stream from the Receiver,
        // whose lock comes after this one.
        if (observer)
            observer->channelRemoved(channel.id);
        // The iterator moves on before extract takes its node away. The node is reused while the
        // spare list has reserved room, and freed otherwise.
        if (spareChannels.size() < spareChannels.capacity())
            spareChannels.push_back(channels.extract(it++));
        else
            it = channels.erase(it);
    }
}

// Ends the cycle: blocks handed over with ownership are destroyed here, so pointers from
// collectBuffers must no longer be used. Both lists keep their capacity for the next cycle.
void AudioMixer::clearBuffers()
{
    ScopedCriticalSection guard(&lock);
    pending.clear();
    owned.clear();
}
