/*
 * Checks the raw float decoder and the integer-to-float sample scaling. The decoder test builds
 * payloads byte by byte, passes each through a PCMDecoder into a BlockRecorder, and compares the
 * one recorded block with the samples and metadata that went in. The scaling test calls the
 * conversion functions directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/codec/PCMDecoder.h"
#include "engine/codec/SampleConversion.h"
#include "tests/support/CodecRecorders.h"

namespace
{
// Little-endian bytes of the floats, one after the other, at the given byte offsets.
std::vector<uint8_t> payload(size_t length, std::initializer_list<std::pair<size_t, float>> floats)
{
    // Bytes that no float covers stay 0xEE, so a read from a wrong offset gives a wrong value
    // instead of a harmless zero.
    std::vector<uint8_t> bytes(length, 0xEE);
    for (const auto& [offset, value] : floats)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        // Shifting writes the lowest byte first whatever the host's byte order: 0.25f is
        // 0x3E800000 and becomes 00 00 80 3E.
        for (int i = 0; i < 4; ++i)
            bytes[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    return bytes;
}
} // namespace

TEST(PCMDecoder, ReadsPlanarLittleEndianFloatsOfAnyLength)
{
    const struct
    {
        std::vector<uint8_t> bytes;
        std::vector<float> left, right;
    } cases[] = {
        {payload(16, {{0, 0.25f}, {4, -0.5f}, {8, 1.0f}, {12, -1.0f}}), {0.25f, -0.5f}, {1.0f, -1.0f}},
        // Odd lengths: n = length / 8, the right channel from byte length / 2.
        {payload(12, {{0, 0.75f}, {6, -0.125f}}), {0.75f}, {-0.125f}},
        {payload(20, {{0, 0.1f}, {4, 0.2f}, {10, 0.3f}, {14, 0.4f}}), {0.1f, 0.2f}, {0.3f, 0.4f}},
        {payload(7, {}), {}, {}},
        {payload(0, {}), {}, {}},
    };
    for (const auto& c : cases)
    {
        BlockRecorder decoded;
        PCMDecoder decoder(&decoded);
        decoder.decode(12, 6, "sat", 9, 33, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()),
                       StreamSource::Lan);
        // Payloads of 7 and 0 bytes must still give one block, with no samples in it.
        ASSERT_EQ(decoded.blocks.size(), 1u) << c.bytes.size() << " bytes";
        const auto& b = decoded.blocks[0];
        EXPECT_EQ(b.left, c.left) << c.bytes.size() << " bytes";
        EXPECT_EQ(b.right, c.right) << c.bytes.size() << " bytes";
        EXPECT_EQ(b.sequence, 12);
        EXPECT_EQ(b.streamId, 6);
        EXPECT_EQ(b.name, "sat");
        EXPECT_EQ(b.flagByte, 9);
        EXPECT_EQ(b.flagWord, 33);
        EXPECT_EQ(b.sourceType, StreamSource::Lan);
    }
}

TEST(SampleConversion, ScalesByFullScale)
{
    // 65535 has the 16-bit pattern of -1, and that is the value expected here.
    EXPECT_EQ(int16ToFloat(65535), -1.0f / 32767.0f);
    EXPECT_EQ(int16ToFloat(32767), 1.0f);
    EXPECT_EQ(int16ToFloat(-32768), -32768.0f / 32767.0f);
    EXPECT_EQ(int24ToFloat(8388607), 1.0f);
    EXPECT_EQ(int24ToFloat(-8388608), -8388608.0f / 8388607.0f);
}
