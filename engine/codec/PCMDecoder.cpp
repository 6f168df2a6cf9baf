#include "engine/codec/PCMDecoder.h"

#include <cstring>
#include <memory>

static_assert(sizeof(float) == 4, "the wire carries 4-byte floats");

void PCMDecoder::decode(int32_t sequence, int32_t streamId, const std::string& name, uint8_t flagByte,
                        uint16_t flagWord, const uint8_t* data, uint32_t length, StreamSource sourceType)
{
    const uint32_t n = length / 8;
    // make_unique of an array never yields null, also for 0 samples.
    auto left = std::make_unique<float[]>(n);
    auto right = std::make_unique<float[]>(n);
    // The right channel starts half way into the payload (right after the left samples when
    // the length is a multiple of 8). The host is little-endian like the wire.
    if (n > 0)
    {
        std::memcpy(left.get(), data, n * sizeof(float));
        std::memcpy(right.get(), data + length / 2, n * sizeof(float));
    }
    if (observer)
        observer->decoded(sequence, streamId, name, flagByte, flagWord, left.get(), right.get(),
                          static_cast<int32_t>(n), sourceType);
}
