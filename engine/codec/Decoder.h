#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/codec/DecoderObserver.h"
#include "engine/core/StreamSource.h"

class PLBuffer;

// Turns the messages of one remote stream back into two-channel float audio for its observer.
// Used by one thread at a time; every observer call happens inside decode.
class Decoder
{
public:
    virtual ~Decoder() = default;

    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // One received message: its descriptive fields, passed on unchanged with the audio, and its payload.
    virtual void decode(int32_t sequence, int32_t streamId, const std::string& name, uint8_t flagByte,
                        uint16_t flagWord, const uint8_t* data, uint32_t length, StreamSource sourceType) = 0;

    // Codec header data of the stream; codecs without headers ignore it.
    virtual void readHeaders(const PLBuffer& buffer) {}

protected:
    explicit Decoder(DecoderObserver* observer) : observer(observer) {}

    bool ready = false;
    DecoderObserver* observer; // not owned
};
