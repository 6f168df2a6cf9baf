/*
 * Stores, measures and trims two-channel sample blocks. Constructors and refills go through
 * allocateChannels or setChannels, which first secure room, then write every sample and set
 * sampleCount last. Capacity is tracked apart from sampleCount, so trimming only lowers the count.
 */
#include "engine/core/PLAudioBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
std::unique_ptr<float[]> zeroedSamples(int32_t count)
{
    // A count of 0 or less gives an empty array, not a null pointer.
    return std::make_unique<float[]>(size_t(std::max(count, 0)));
}

}

PLAudioBuffer::PLAudioBuffer(int32_t count)
{
    allocateChannels(count);
}

PLAudioBuffer::PLAudioBuffer(int32_t count, int32_t stream, const std::string& streamName, StreamSource source)
    : streamId(stream), name(streamName), sourceType(source)
{
    allocateChannels(count);
}

PLAudioBuffer::PLAudioBuffer(int32_t stream, const float* l, const float* r, int32_t count) : streamId(stream)
{
    setChannels(l, r, count);
}

PLAudioBuffer::PLAudioBuffer(int32_t seq, int32_t stream, const std::string& streamName, uint8_t fByte,
                             uint16_t fWord, const float* l, const float* r, int32_t count, StreamSource source)
    : sequence(seq), streamId(stream), name(streamName), flagByte(fByte), flagWord(fWord), sourceType(source)
{
    setChannels(l, r, count);
}

const float* PLAudioBuffer::channelData(int channel) const
{
    if (channel == 0)
        return left.get();
    if (channel == 1)
        return right.get();
    return nullptr;
}

float PLAudioBuffer::getRMSLevel(int channel) const
{
    const float* samples = channelData(channel);
    // Also keeps the division below from dividing by zero.
    if (samples == nullptr || sampleCount <= 0)
        return 0.0f;
    // Summed in double so that small squares are not lost in a long block. Samples 0.5 and -0.5
    // give a sum of 0.5, a mean of 0.25 and a level of 0.5.
    double sum = 0.0;
    for (int32_t i = 0; i < sampleCount; ++i)
    {
        const float square = samples[i] * samples[i];
        sum += square;
    }
    return float(std::sqrt(sum / sampleCount));
}

float PLAudioBuffer::getPeakLevel(int channel) const
{
    const float* samples = channelData(channel);
    double peak = 0.0;
    if (samples != nullptr)
        for (int32_t i = 0; i < sampleCount; ++i)
            peak = std::max(peak, std::fabs(double(samples[i])));
    return float(peak);
}

void PLAudioBuffer::removeLeadingSamples(int32_t n)
{
    n = std::clamp(n, 0, sampleCount);
    const int32_t rest = sampleCount - n;
    if (rest > 0)
    {
        // Source and target may overlap, hence memmove: dropping 2 of 5 samples moves samples 2 to
        // 4 onto 0 to 2.
        std::memmove(left.get(), left.get() + n, sizeof(float) * size_t(rest));
        std::memmove(right.get(), right.get() + n, sizeof(float) * size_t(rest));
    }
    sampleCount = rest;
}

void PLAudioBuffer::reserveSamples(int32_t count)
{
    // The pointer test makes a new block get its arrays even for count 0. Growing discards the old
    // samples, so the caller must write all count samples afterwards.
    if (count <= capacity && left && right)
        return;
    left = zeroedSamples(count);
    right = zeroedSamples(count);
    capacity = count;
}

void PLAudioBuffer::allocateChannels(int32_t count)
{
    count = std::max(count, 0);
    reserveSamples(count);
    // Kept storage still holds the samples of its previous use.
    std::fill(left.get(), left.get() + count, 0.0f);
    std::fill(right.get(), right.get() + count, 0.0f);
    sampleCount = count;
}

void PLAudioBuffer::freeChannels()
{
    left = zeroedSamples(0);
    right = zeroedSamples(0);
    capacity = 0;
    sampleCount = 0;
}

void PLAudioBuffer::setChannels(const float* l, const float* r, int32_t count)
{
    count = std::max(count, 0);
    // Growing frees the old arrays before the copy, so l and r must not point into this block.
    reserveSamples(count);
    // A null channel becomes silence; the other one is still copied.
    if (l != nullptr)
        std::copy(l, l + count, left.get());
    else
        std::fill(left.get(), left.get() + count, 0.0f);
    if (r != nullptr)
        std::copy(r, r + count, right.get());
    else
        std::fill(right.get(), right.get() + count, 0.0f);
    sampleCount = count;
}

void PLAudioBuffer::copyChannels(const float* const* channels, int32_t count)
{
    // channels must have two entries, either of which may be null.
    setChannels(channels[0], channels[1], count);
}
