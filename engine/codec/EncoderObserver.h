#pragma once
#include <cstdint>

// Receives every packet an encoder produces, on the thread that called Encoder::encode.
class EncoderObserver
{
public:
    virtual ~EncoderObserver() = default;

    // One encoded packet of a stream; data is valid only during the call. sampleCount is the
    // number of samples the packet stands for.
    virtual void encoded(uint32_t streamId, const uint8_t* data, uint32_t length, uint32_t sampleCount) = 0;
};
