#pragma once
#include "engine/codec/Decoder.h"

// Raw PCM from LAN peers: n left then n right samples, 32-bit little-endian floats, n = length / 8.
class PCMDecoder : public Decoder
{
public:
    explicit PCMDecoder(DecoderObserver* observer) : Decoder(observer) {}

    void decode(int32_t sequence, int32_t streamId, const std::string& name, uint8_t flagByte, uint16_t flagWord,
                const uint8_t* data, uint32_t length, StreamSource sourceType) override;
};
