#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/StreamSource.h"

// One block of two-channel float audio of one stream (full scale 1.0). Owns its samples:
// every constructor copies what it is given. Both arrays hold at least sampleCount samples:
// a block that shrinks or is refilled keeps its storage, so a reused block allocates nothing.
class PLAudioBuffer
{
public:
    // Zeroed samples and the local defaults: sequence -1, stream 0, no name, flag byte 255,
    // flag word 0, local source.
    explicit PLAudioBuffer(int32_t sampleCount);
    PLAudioBuffer(int32_t sampleCount, int32_t streamId, const std::string& name, StreamSource sourceType);
    // Local input of the send side: samples copied, other fields at the local defaults.
    PLAudioBuffer(int32_t streamId, const float* left, const float* right, int32_t sampleCount);
    // Decoded audio of the receive side: every field from its argument.
    PLAudioBuffer(int32_t sequence, int32_t streamId, const std::string& name, uint8_t flagByte,
                  uint16_t flagWord, const float* left, const float* right, int32_t sampleCount,
                  StreamSource sourceType);
    virtual ~PLAudioBuffer() = default;

    PLAudioBuffer(const PLAudioBuffer&) = delete;
    PLAudioBuffer& operator=(const PLAudioBuffer&) = delete;

    // Channel 0 = left, 1 = right; any other index and an empty block measure 0.
    float getRMSLevel(int channel) const;
    float getPeakLevel(int channel) const;

    // Drops the first n samples of both channels (n is clamped to the block), in place.
    void removeLeadingSamples(int32_t n);

    // Both channels become count zeroed samples.
    void allocateChannels(int32_t count);
    // Releases the samples and their storage; the block is then empty.
    void freeChannels();
    // Both channels become copies of count samples of the given arrays.
    void setChannels(const float* left, const float* right, int32_t count);
    void copyChannels(const float* const* channels, int32_t count);

    int32_t sequence = -1;
    int32_t streamId = 0;
    std::string name;
    uint8_t flagByte = 255;
    uint16_t flagWord = 0;
    std::unique_ptr<float[]> left;
    std::unique_ptr<float[]> right;
    int32_t sampleCount = 0;
    StreamSource sourceType = StreamSource::Local;

private:
    const float* channelData(int channel) const;
    // Makes room for count samples per channel, keeping the storage when it is large enough.
    void reserveSamples(int32_t count);

    int32_t capacity = 0;
};
