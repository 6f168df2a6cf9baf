#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/codec/DecoderObserver.h"
#include "engine/codec/EncoderObserver.h"

// Keeps every packet an encoder hands out.
struct PacketRecorder : EncoderObserver
{
    struct Packet
    {
        uint32_t streamId;
        std::vector<uint8_t> bytes;
        uint32_t sampleCount;
    };

    void encoded(uint32_t streamId, const uint8_t* data, uint32_t length, uint32_t sampleCount) override
    {
        packets.push_back({streamId, std::vector<uint8_t>(data, data + length), sampleCount});
    }

    std::vector<Packet> packets;
};

// Keeps every block a decoder hands out, with its descriptive fields.
struct BlockRecorder : DecoderObserver
{
    struct Block
    {
        int32_t sequence;
        int32_t streamId;
        std::string name;
        uint8_t flagByte;
        uint16_t flagWord;
        std::vector<float> left;
        std::vector<float> right;
        StreamSource sourceType;
    };

    void decoded(int32_t sequence, int32_t streamId, const std::string& name, uint8_t flagByte, uint16_t flagWord,
                 const float* left, const float* right, int32_t sampleCount, StreamSource sourceType) override
    {
        blocks.push_back({sequence, streamId, name, flagByte, flagWord, std::vector<float>(left, left + sampleCount),
                          std::vector<float>(right, right + sampleCount), sourceType});
    }

    // All samples of one channel, block after block.
    std::vector<float> channel(int index) const
    {
        std::vector<float> all;
        for (const Block& b : blocks)
            all.insert(all.end(), (index == 0 ? b.left : b.right).begin(), (index == 0 ? b.left : b.right).end());
        return all;
    }

    std::vector<Block> blocks;
};
