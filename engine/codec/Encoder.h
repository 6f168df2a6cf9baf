#pragma once
#include <cstdint>
#include <memory>

#include "engine/codec/EncoderObserver.h"

// Turns blocks of two-channel float audio of one stream into packets for its observer.
// Used by one thread at a time; every observer call happens inside encode.
class Encoder
{
public:
    virtual ~Encoder() = default;

    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // left and right hold sampleCount samples each, full scale 1.0.
    virtual void encode(uint32_t streamId, const float* left, const float* right, uint32_t sampleCount) = 0;

protected:
    explicit Encoder(EncoderObserver* observer) : observer(observer) {}

    bool ready = false;
    EncoderObserver* observer; // not owned
};
