#pragma once
#include <cstdint>
#include <string>

#include "engine/core/StreamSource.h"

// Receives decoded audio, on the thread that called Decoder::decode.
class DecoderObserver
{
public:
    virtual ~DecoderObserver() = default;

    // One block of decoded two-channel audio (sampleCount samples per channel, valid only during
    // the call) with the descriptive fields of the message it came from.
    virtual void decoded(int32_t sequence, int32_t streamId, const std::string& name, uint8_t flagByte,
                         uint16_t flagWord, const float* left, const float* right, int32_t sampleCount,
                         StreamSource sourceType) = 0;
};
