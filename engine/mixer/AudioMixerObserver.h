#pragma once
#include <cstdint>
#include <string>

class PLAudioBuffer;

// How the mixer tells the user interface about its channels.
class AudioMixerObserver
{
public:
    // A channel was made; gain is the value its strip starts with.
    virtual void channelAdded(uint32_t id, const std::string& name, int routing, bool enabled, float gain,
                              int sourceKind, bool nameEditable) = 0;
    // A received channel expired. Called with the mixer's lock held.
    virtual void channelRemoved(uint32_t id) = 0;
    // A block arrived whose stream name differs from the channel's label.
    virtual void channelRenamed(uint32_t id, const std::string& name) = 0;
    // Every block given to AudioMixer::addBuffer, before it is queued; may be changed in place.
    virtual void channelBufferReady(int id, PLAudioBuffer& block) = 0;

protected:
    ~AudioMixerObserver() = default;
};
