#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/StreamSource.h"

// A byte payload of one stream (an encoded packet, a video frame, raw channel data).
// Owns a private copy of the bytes it was given.
class PLBuffer
{
public:
    PLBuffer(int32_t sequence, int32_t streamId, const std::string& name, uint8_t flagByte, uint16_t flagWord,
             const void* data, uint32_t length, StreamSource sourceType);
    // The local defaults: sequence -1, stream 0, no name, flag byte 255, flag word 0, local source.
    PLBuffer(const void* data, uint32_t length);
    virtual ~PLBuffer() = default;

    PLBuffer(const PLBuffer&) = delete;
    PLBuffer& operator=(const PLBuffer&) = delete;

    int32_t sequence = -1;
    int32_t streamId = 0;
    std::string name;
    uint8_t flagByte = 255;
    uint16_t flagWord = 0;
    std::unique_ptr<uint8_t[]> data; // never null, also when length is 0
    uint32_t length = 0;
    StreamSource sourceType = StreamSource::Local;

private:
    void copyData(const void* from, uint32_t count);
};
