/*
 * Runs generated sines through VorbisEncoder into a PacketRecorder and feeds the recorded messages
 * to VorbisDecoder, whose blocks land in a BlockRecorder. Message 0 carries the stream headers and
 * each later message one Ogg page, so order matters: a decoder yields audio only once it has been
 * given message 0. The tests cover page framing, level and pitch after the round trip, missing
 * headers, damaged messages, an empty block and a refused sample rate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "engine/codec/VorbisDecoder.h"
#include "engine/codec/VorbisEncoder.h"
#include "engine/core/PLBuffer.h"
#include "tests/support/CodecRecorders.h"

namespace
{
constexpr int kRate = 48000;
// At 48000 Hz a block lasts about 5.3 ms, so the 200 blocks used by several tests are 51200
// samples, a little over one second.
constexpr int kBlock = 256;

// Total length of the Ogg page at the start of bytes, 0 when it is not one.
size_t pageLength(const std::vector<uint8_t>& bytes, size_t at = 0)
{
    // The fixed part of an Ogg page header is 27 bytes, the last of which is the segment count
    // read below.
    if (bytes.size() < at + 27 || std::memcmp(bytes.data() + at, "OggS", 4) != 0)
        return 0;
    const uint8_t segments = bytes[at + 26];
    size_t length = 27 + segments;
    // The segment table follows the fixed header, and each entry is the length of one piece of the
    // body: entries 255 and 10 give 27 + 2 + 265 = 294. The second condition stops the loop at the
    // end of a table that was cut short.
    for (int i = 0; i < segments && at + 27 + i < bytes.size(); ++i)
        length += bytes[at + 27 + i];
    return length;
}

// Byte 5 of an Ogg page holds its flags, and 0x02 marks the first page of a stream. The page must
// have at least six bytes.
bool beginsStream(const std::vector<uint8_t>& page)
{
    return (page[5] & 0x02) != 0;
}

// Encodes `blocks` blocks of a 1 kHz sine at 0.5 (left) and a 440 Hz sine at 0.25 (right).
std::vector<PacketRecorder::Packet> encodeSines(int blocks)
{
    PacketRecorder packets;
    VorbisEncoder encoder(&packets, kRate);
    std::vector<float> left(kBlock), right(kBlock);
    for (int k = 0; k < blocks; ++k)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            // Time runs on across blocks, so the sines have no phase jump at a block boundary:
            // block 1 starts at sample 256.
            const double t = static_cast<double>(k * kBlock + i) / kRate;
            left[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * t));
            right[i] = static_cast<float>(0.25 * std::sin(2 * M_PI * 440 * t));
        }
        encoder.encode(4, left.data(), right.data(), kBlock);
    }
    return packets.packets;
}

void decode(VorbisDecoder& decoder, const std::vector<uint8_t>& message)
{
    decoder.decode(3, 4, "vox", 0, 0, message.data(), static_cast<uint32_t>(message.size()), StreamSource::Server);
}

// The start index must be below the size of x, because the sum is divided by the number of samples
// from there on.
double rms(const std::vector<float>& x, size_t from)
{
    double sum = 0;
    for (size_t i = from; i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(x.size() - from));
}

// Frequency from the count of rising zero crossings.
double frequency(const std::vector<float>& x, size_t from)
{
    int crossings = 0;
    for (size_t i = from + 1; i < x.size(); ++i)
        if (x[i - 1] < 0 && x[i] >= 0)
            ++crossings;
    // A 1000 Hz sine has a period of 48 samples. Over the roughly 47000 samples measured here, one
    // crossing more or less shifts the result by about 1 Hz, well within the tolerances.
    return crossings * static_cast<double>(kRate) / static_cast<double>(x.size() - from);
}

// Level and pitch of both sines survive the lossy round trip.
void expectSines(const BlockRecorder& decoded)
{
    const std::vector<float> left = decoded.channel(0);
    const std::vector<float> right = decoded.channel(1);
    ASSERT_GT(left.size(), static_cast<size_t>(kRate / 2));
    // The first 4096 samples are left out, so that the start of the stream does not affect the
    // measurements.
    const size_t settle = 4096;
    // The RMS of a sine is its amplitude divided by the square root of two: about 0.354 on the
    // left and 0.177 on the right. Different levels and pitches also reveal swapped channels.
    EXPECT_NEAR(rms(left, settle), 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(rms(right, settle), 0.25 / std::sqrt(2.0), 0.01);
    EXPECT_NEAR(frequency(left, settle), 1000, 10);
    EXPECT_NEAR(frequency(right, settle), 440, 5);
}
} // namespace

TEST(VorbisEncoder, SendsTheHeaderPagesFirstThenOnePagePerMessage)
{
    const auto packets = encodeSines(200);
    ASSERT_GT(packets.size(), 10u);
    // The first call sends the header message although that block yields no audio page yet.
    const std::vector<uint8_t>& header = packets[0].bytes;
    const size_t first = pageLength(header);
    ASSERT_GT(first, 0u);
    EXPECT_TRUE(beginsStream(header));
    // The two page lengths must add up to the whole message, so no bytes may trail the second
    // page.
    EXPECT_EQ(first + pageLength(header, first), header.size()) << "identification page, then one more";
    EXPECT_EQ(packets[0].sampleCount, static_cast<uint32_t>(kBlock));
    for (size_t i = 1; i < packets.size(); ++i)
    {
        // A page length equal to the message size means exactly one whole page, neither split nor
        // joined with another.
        EXPECT_EQ(pageLength(packets[i].bytes), packets[i].bytes.size()) << "message " << i;
        EXPECT_FALSE(beginsStream(packets[i].bytes)) << "message " << i;
        EXPECT_EQ(packets[i].streamId, 4u);
    }
}

TEST(VorbisCodec, SinesKeepLevelAndPitchWithHeadersGivenEitherWay)
{
    const auto packets = encodeSines(200);

    BlockRecorder viaDecode;
    VorbisDecoder first(&viaDecode);
    for (const auto& p : packets)
        decode(first, p.bytes);
    expectSines(viaDecode);
    EXPECT_EQ(viaDecode.blocks[0].name, "vox");
    EXPECT_EQ(viaDecode.blocks[0].sequence, 3);
    EXPECT_EQ(viaDecode.blocks[0].sourceType, StreamSource::Server);

    BlockRecorder viaReadHeaders;
    VorbisDecoder second(&viaReadHeaders);
    // This decoder gets message 0 through readHeaders instead of decode, so the loop below starts
    // at message 1.
    second.readHeaders(PLBuffer(packets[0].bytes.data(), static_cast<uint32_t>(packets[0].bytes.size())));
    for (size_t i = 1; i < packets.size(); ++i)
        decode(second, packets[i].bytes);
    // Exact equality is possible although the codec is lossy, since both decoders receive the same
    // bytes in the same order.
    EXPECT_EQ(viaReadHeaders.channel(0), viaDecode.channel(0));
}

TEST(VorbisDecoder, AudioBeforeTheHeadersIsDropped)
{
    const auto packets = encodeSines(200);
    BlockRecorder decoded;
    {
        VorbisDecoder never(&decoded);
        for (size_t i = 1; i < packets.size(); ++i)
            decode(never, packets[i].bytes);
        // An audio page passed to readHeaders must not make the decoder ready, so the message
        // after it still yields nothing.
        never.readHeaders(PLBuffer(packets[5].bytes.data(), static_cast<uint32_t>(packets[5].bytes.size())));
        decode(never, packets[6].bytes);
    }
    EXPECT_TRUE(decoded.blocks.empty());

    // Having dropped audio must not spoil a decoder: once the full sequence with its headers
    // arrives, it produces blocks.
    VorbisDecoder late(&decoded);
    for (size_t i = 1; i < 20; ++i)
        decode(late, packets[i].bytes);
    EXPECT_TRUE(decoded.blocks.empty());
    for (const auto& p : packets)
        decode(late, p.bytes);
    EXPECT_FALSE(decoded.blocks.empty());
}

// A lost fragment shows up as a cut-short, damaged or meaningless message: none of them may
// crash or yield audio, and the good message after each decodes at once.
TEST(VorbisDecoder, DamagedMessagesYieldNothingAndTheNextGoodOneDecodes)
{
    // Each damaged message is followed by a fresh good one. There are 6 cut, 7 altered and 30
    // random messages, so at least 40 + 43 = 83 packets are needed; 800 blocks leave a wide
    // margin.
    const auto packets = encodeSines(800);
    const size_t goodFrom = 40;
    std::vector<std::vector<uint8_t>> damaged;
    // The warm-up below ends with message 38, so this page is the one due next. Its damaged copies
    // therefore fit the stream's position, and only the damage itself can give them away.
    const std::vector<uint8_t>& page = packets[goodFrom - 1].bytes;
    // The cuts leave nothing, part of the "OggS" mark, part of the fixed header, the fixed header
    // without its segment table, half a page, and all but the last byte.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{20}, size_t{27}, page.size() / 2, page.size() - 1})
        damaged.emplace_back(page.begin(), page.begin() + static_cast<long>(cut));
    // The flipped bytes include the "OggS" mark, the flags, the stream serial number, the checksum
    // and the body. An Ogg checksum covers the whole page, so a change in any one byte can be
    // detected.
    for (size_t pos : {size_t{0}, size_t{5}, size_t{14}, size_t{22}, size_t{30}, page.size() / 2, page.size() - 1})
    {
        damaged.push_back(page);
        damaged.back()[pos] ^= 0x5A;
    }
    // The fixed seed gives the same messages on every run. Their lengths range from 0 to 1999
    // bytes.
    std::mt19937 rng(3);
    for (int k = 0; k < 30; ++k)
    {
        std::vector<uint8_t> random(rng() % 2000);
        for (uint8_t& byte : random)
            byte = static_cast<uint8_t>(rng());
        damaged.push_back(std::move(random));
    }
    ASSERT_LT(goodFrom + damaged.size(), packets.size());

    BlockRecorder decoded;
    VorbisDecoder decoder(&decoded);
    for (size_t i = 0; i + 1 < goodFrom; ++i)
        decode(decoder, packets[i].bytes);
    ASSERT_FALSE(decoded.blocks.empty());
    for (size_t i = 0; i < damaged.size(); ++i)
    {
        decoded.blocks.clear();
        decode(decoder, damaged[i]);
        EXPECT_TRUE(decoded.blocks.empty()) << "damaged message " << i;
        decode(decoder, packets[goodFrom + i].bytes);
        EXPECT_FALSE(decoded.blocks.empty()) << "good message after damaged message " << i;
    }
}

TEST(VorbisEncoder, AnEmptyBlockDoesNotEndTheStream)
{
    PacketRecorder packets;
    VorbisEncoder encoder(&packets, kRate);
    std::vector<float> silence(kBlock, 0.0f);
    // libvorbis takes a report of zero samples as the end of the stream, so an empty block must
    // not be passed on to it as such.
    encoder.encode(1, silence.data(), silence.data(), 0);
    ASSERT_EQ(packets.packets.size(), 1u); // the header message
    for (int k = 0; k < 100; ++k)
        encoder.encode(1, silence.data(), silence.data(), kBlock);
    EXPECT_GT(packets.packets.size(), 5u);
    // Flag 0x04 in byte 5 marks the last page of an Ogg stream.
    for (const auto& p : packets.packets)
        EXPECT_EQ(p.bytes[5] & 0x04, 0) << "no end-of-stream page";
}

TEST(VorbisEncoder, ASampleRateLibvorbisRefusesSendsNothing)
{
    PacketRecorder packets;
    VorbisEncoder encoder(&packets, 1);
    std::vector<float> silence(kBlock, 0.0f);
    for (int k = 0; k < 20; ++k)
        encoder.encode(1, silence.data(), silence.data(), kBlock);
    EXPECT_TRUE(packets.packets.empty());
}
