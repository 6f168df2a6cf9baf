/*
 * Checks the FLAC codec classes against each other and against libFLAC driven directly, comparing
 * samples exactly and without a tolerance. The round trips send blocks from makeBlock through an
 * encoder into a PacketRecorder, hand the recorded bytes to a decoder that reports to a
 * BlockRecorder, and compare the outcome with quantised. That reference itself goes through
 * FLACEncoder::toSample, so the table of fixed sample values is what anchors the other
 * expectations. Recorders are declared before the codecs that are given their addresses, and so
 * outlive them.
 */
#include <gtest/gtest.h>

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <tuple>

#include "engine/codec/CodecFactory.h"
#include "engine/codec/FLACDecoder.h"
#include "engine/codec/FLACEncoder.h"
#include "engine/codec/PCMDecoder.h"
#include "engine/codec/VorbisDecoder.h"
#include "engine/codec/VorbisEncoder.h"
#include "tests/support/CodecRecorders.h"

namespace
{
constexpr int kRate = 48000;

struct Block
{
    std::vector<float> left, right;
};

// A block of a sine pair with some noise, inside full scale.
Block makeBlock(int index, int size, uint32_t seed = 1)
{
    // Seeding with the block's index gives each block its own noise and still makes every run
    // produce the same samples, so a failure can be repeated.
    std::mt19937 rng(seed + static_cast<uint32_t>(index));
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    Block b{std::vector<float>(size), std::vector<float>(size)};
    for (int i = 0; i < size; ++i)
    {
        // Time runs on from block to block: with size 64, block 2 starts at sample 128, so the
        // sines continue without a jump. The rate here is kRate even when a test encodes at 44100,
        // which only shifts the pitch. Peaks stay within 0.75 on the left and 0.65 on the right,
        // so nothing clips unless a test overwrites samples.
        const double t = static_cast<double>(index * size + i) / kRate;
        b.left[i] = static_cast<float>(0.7 * std::sin(2 * M_PI * 440 * t)) + noise(rng);
        b.right[i] = static_cast<float>(0.6 * std::sin(2 * M_PI * 1234 * t)) + noise(rng);
    }
    return b;
}

// What the decoder must give back for x: x quantised to the bit depth and scaled to full scale again.
float quantised(float x, int bitDepth)
{
    const double fullScale = std::ldexp(1.0, bitDepth - 1) - 1;
    // At 16 bits full scale is 32767, so an input of -1.0 becomes -32766 / 32767 and not -1.0. The
    // division is done in float because the results are compared for equality; dividing in double
    // and rounding afterwards could differ in the last bit.
    return static_cast<float>(FLACEncoder::toSample(x, bitDepth)) / static_cast<float>(fullScale);
}

// The size check comes first because the loop indexes got by the length of sent. A failed ASSERT
// leaves only this helper, so the calling test carries on with its next statement although it is
// marked as failed.
void expectDecodedEquals(const BlockRecorder::Block& got, const Block& sent, int bitDepth)
{
    ASSERT_EQ(got.left.size(), sent.left.size());
    for (size_t i = 0; i < sent.left.size(); ++i)
    {
        ASSERT_EQ(got.left[i], quantised(sent.left[i], bitDepth)) << "left sample " << i;
        ASSERT_EQ(got.right[i], quantised(sent.right[i], bitDepth)) << "right sample " << i;
    }
}

// Fills in fixed message fields for tests that look only at the audio. A test that checks how the
// fields are passed on calls decoder.decode itself or gives its own sequence.
void decode(Decoder& decoder, const std::vector<uint8_t>& message, int32_t sequence = 1)
{
    decoder.decode(sequence, 7, "drums", 0, 0, message.data(), static_cast<uint32_t>(message.size()),
                   StreamSource::Server);
}
} // namespace

TEST(CodecFactories, ChooseTheCodecByTypeCode)
{
    // Each object made below lives until the end of its own statement, long enough for the
    // dynamic_cast to inspect it. An unknown code must give null and not some default codec. Code
    // 104 differs by direction: it has a PCM decoder but no encoder.
    PacketRecorder packets;
    BlockRecorder blocks;
    EXPECT_NE(dynamic_cast<VorbisEncoder*>(createEncoder(85, &packets, 256, kRate, 16).get()), nullptr);
    EXPECT_NE(dynamic_cast<FLACEncoder*>(createEncoder(105, &packets, 256, kRate, 16).get()), nullptr);
    for (int code : {0, 104, 106, 120})
        EXPECT_EQ(createEncoder(code, &packets, 256, kRate, 16), nullptr) << code;

    EXPECT_NE(dynamic_cast<VorbisDecoder*>(createDecoder(85, &blocks).get()), nullptr);
    EXPECT_NE(dynamic_cast<PCMDecoder*>(createDecoder(104, &blocks).get()), nullptr);
    EXPECT_NE(dynamic_cast<FLACDecoder*>(createDecoder(105, &blocks).get()), nullptr);
    for (int code : {0, 106, 120})
        EXPECT_EQ(createDecoder(code, &blocks), nullptr) << code;
}

TEST(FLACEncoder, QuantisesTruncatingTowardZeroAndClipsToTheBitDepth)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The finite values agree with x times full scale, plus one half, cut toward zero and then
    // clipped. For -1.0 at 16 bits that is -32767 + 0.5 = -32766.5, hence -32766; for 0.5 at 32
    // bits it is 1073741823.5 + 0.5 = 1073741824. The negative limit lies one step beyond the
    // positive one, so -1.5 clips to -32768. NaN has no nearest sample and must become 0.
    const struct
    {
        float x;
        int bits;
        int32_t sample;
    } cases[] = {
        {1.0f, 16, 32767},           {-1.0f, 16, -32766},         {0.0f, 16, 0},
        {-0.00001f, 16, 0},          {1.0f, 24, 8388607},         {-1.0f, 24, -8388606},
        {1.5f, 16, 32767},           {-1.5f, 16, -32768},         {-1.0001f, 16, -32768},
        {2.0f, 24, 8388607},         {-7.0f, 24, -8388608},       {nan, 16, 0},
        {nan, 24, 0},                {inf, 16, 32767},            {-inf, 24, -8388608},
        {1.0f, 32, 2147483647},      {-2.0f, 32, -2147483647 - 1}, {0.5f, 32, 1073741824},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FLACEncoder::toSample(c.x, c.bits), c.sample) << c.x << " at " << c.bits << " bits";
}

// A libFLAC stream decoder as any peer may run one: one decoder for the whole stream, each
// message handed over whole, and no flush between messages.
class PlainFLACDecoder
{
public:
    struct Frame
    {
        uint32_t bitsPerSample, sampleRate;
        std::vector<FLAC__int32> left, right;
    };

    PlainFLACDecoder() : decoder(FLAC__stream_decoder_new())
    {
        // libFLAC keeps this as the client pointer for the static callbacks, so the object must
        // stay at the address where it was constructed. The null arguments are the callbacks for
        // seeking and metadata, which a run of bare frames does not need.
        ok = decoder && FLAC__stream_decoder_init_stream(decoder, read, nullptr, nullptr, nullptr, nullptr, write,
                                                         nullptr, error, this) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    }
    ~PlainFLACDecoder() { FLAC__stream_decoder_delete(decoder); }

    void decode(const std::vector<uint8_t>& message)
    {
        // One call to process_single decodes at most one frame, so this relies on a message
        // holding exactly one. The read callback empties pending as libFLAC takes the bytes.
        pending = message;
        FLAC__stream_decoder_process_single(decoder);
        if (!pending.empty())
            ++errors; // a message not taken whole
    }

    bool ok = false;
    int errors = 0;
    std::vector<Frame> frames;

private:
    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                              void* self)
    {
        auto& pending = static_cast<PlainFLACDecoder*>(self)->pending;
        *bytes = std::min(*bytes, pending.size());
        // Asking for more bytes than the message holds ends the stream for this decoder. As
        // nothing flushes it, later messages would then add no frames, and the caller's frame
        // count would show it.
        if (*bytes == 0)
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        std::memcpy(buffer, pending.data(), *bytes);
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(*bytes));
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const channels[], void* self)
    {
        const uint32_t n = frame->header.blocksize;
        // The samples are copied because libFLAC owns the channel buffers and reuses them after
        // the callback. Reading channels[1] requires stereo frames, so this decoder cannot be used
        // for the mono test.
        static_cast<PlainFLACDecoder*>(self)->frames.push_back(
            {frame->header.bits_per_sample, frame->header.sample_rate, std::vector<FLAC__int32>(channels[0], channels[0] + n),
             std::vector<FLAC__int32>(channels[1], channels[1] + n)});
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self)
    {
        ++static_cast<PlainFLACDecoder*>(self)->errors;
    }

    FLAC__StreamDecoder* decoder;
    std::vector<uint8_t> pending;
};

class FLACRoundTrip : public ::testing::TestWithParam<std::tuple<int, int, int>>
{
};

// Every block leaves as one frame within its own encode call, and both our decoder and a plain
// libFLAC decoder give it back exactly: the input quantised to the bit depth.
TEST_P(FLACRoundTrip, EachBlockLeavesInItsOwnEncodeCallAndDecodesExactly)
{
    // The names follow the order of the value lists given to Combine below: bit depth, block size,
    // sample rate. Three depths, four sizes and two rates make 24 runs.
    const auto [bitDepth, blockSize, sampleRate] = GetParam();
    PacketRecorder packets;
    BlockRecorder decoded;
    auto encoder = createEncoder(105, &packets, blockSize, sampleRate, bitDepth);
    auto decoder = createDecoder(105, &decoded);
    PlainFLACDecoder plain;
    ASSERT_TRUE(plain.ok);

    constexpr int blocks = 12;
    for (int k = 0; k < blocks; ++k)
    {
        const Block sent = makeBlock(k, blockSize);
        encoder->encode(7, sent.left.data(), sent.right.data(), static_cast<uint32_t>(blockSize));
        // Checked inside the loop, because a total at the end would also accept an encoder that
        // holds each block back until the next call.
        ASSERT_EQ(packets.packets.size(), static_cast<size_t>(k + 1)) << "after block " << k;
        const auto& p = packets.packets[k];
        EXPECT_EQ(p.streamId, 7u);
        EXPECT_EQ(p.sampleCount, static_cast<uint32_t>(blockSize));
        // Frames only: a frame sync code, never the "fLaC" stream marker.
        ASSERT_GE(p.bytes.size(), 2u);
        // A frame starts with fourteen sync bits and a reserved zero bit. The mask drops the
        // lowest bit of the second byte, which tells fixed from variable block sizes, so both 0xF8
        // and 0xF9 pass. The stream marker would begin with 0x66.
        EXPECT_EQ(p.bytes[0], 0xFF);
        EXPECT_EQ(p.bytes[1] & 0xFE, 0xF8);

        decode(*decoder, p.bytes, 100 + k);
        ASSERT_EQ(decoded.blocks.size(), static_cast<size_t>(k + 1));
        expectDecodedEquals(decoded.blocks[k], sent, bitDepth);
        EXPECT_EQ(decoded.blocks[k].sequence, 100 + k);

        plain.decode(p.bytes);
        ASSERT_EQ(plain.errors, 0) << "block " << k;
        ASSERT_EQ(plain.frames.size(), static_cast<size_t>(k + 1));
        const PlainFLACDecoder::Frame& f = plain.frames[k];
        EXPECT_EQ(f.bitsPerSample, static_cast<uint32_t>(bitDepth));
        EXPECT_EQ(f.sampleRate, static_cast<uint32_t>(sampleRate));
        ASSERT_EQ(f.left.size(), static_cast<size_t>(blockSize));
        for (int i = 0; i < blockSize; ++i)
        {
            ASSERT_EQ(f.left[i], FLACEncoder::toSample(sent.left[i], bitDepth)) << "block " << k << " left " << i;
            ASSERT_EQ(f.right[i], FLACEncoder::toSample(sent.right[i], bitDepth)) << "block " << k << " right " << i;
        }
    }

    // Destroying the encoder must not push out a further packet, such as a leftover partial block,
    // so the count has to stay at 12.
    encoder.reset();
    EXPECT_EQ(packets.packets.size(), static_cast<size_t>(blocks));
}

INSTANTIATE_TEST_SUITE_P(BitDepthsBlockSizesAndRates, FLACRoundTrip,
                         ::testing::Combine(::testing::Values(16, 24, 32), ::testing::Values(64, 128, 256, 512),
                                            ::testing::Values(44100, 48000)));

TEST(FLACEncoder, OutOfRangeAndNaNSamplesAreClippedAndTheStreamGoesOn)
{
    PacketRecorder packets;
    BlockRecorder decoded;
    FLACEncoder encoder(&packets, 64, kRate, 16);
    FLACDecoder decoder(&decoded);

    std::vector<Block> sent;
    for (int k = 0; k < 6; ++k)
    {
        sent.push_back(makeBlock(k, 64));
        if (k == 1)
        {
            // At 16 bits 1.7 and infinity clip to 32767 and come back as 1.0, NaN comes back as 0,
            // and -2.5 clips to -32768, which comes back slightly below -1.0. Blocks 2 to 5 are
            // then compared in full to show that the bad samples left no trace in the encoder.
            sent[k].left[0] = 1.7f;
            sent[k].left[1] = -2.5f;
            sent[k].right[2] = std::numeric_limits<float>::quiet_NaN();
            sent[k].right[3] = std::numeric_limits<float>::infinity();
        }
        encoder.encode(3, sent[k].left.data(), sent[k].right.data(), 64);
    }
    ASSERT_EQ(packets.packets.size(), 6u);
    for (const auto& p : packets.packets)
        decode(decoder, p.bytes);
    ASSERT_EQ(decoded.blocks.size(), 6u);
    EXPECT_EQ(decoded.blocks[1].left[0], 1.0f);
    EXPECT_EQ(decoded.blocks[1].left[1], -32768.0f / 32767.0f);
    EXPECT_EQ(decoded.blocks[1].right[2], 0.0f);
    EXPECT_EQ(decoded.blocks[1].right[3], 1.0f);
    for (int k = 2; k < 6; ++k)
        expectDecodedEquals(decoded.blocks[k], sent[k], 16);
}

TEST(FLACEncoder, EncodesOnlyTheFirstStreamItSees)
{
    PacketRecorder packets;
    FLACEncoder encoder(&packets, 64, kRate, 16);
    const Block b = makeBlock(0, 64);
    // The first id claims the encoder. Blocks of stream 9 are dropped without disturbing stream 5,
    // so five calls give three packets.
    for (uint32_t id : {5u, 9u, 5u, 9u, 5u})
        encoder.encode(id, b.left.data(), b.right.data(), 64);
    ASSERT_EQ(packets.packets.size(), 3u);
    for (const auto& p : packets.packets)
        EXPECT_EQ(p.streamId, 5u);
}

TEST(FLACEncoder, SettingsLibFLACRefusesLeaveItSilent)
{
    const struct
    {
        // Construction and encode calls go ahead as usual with these settings, and the refusal
        // shows only as an absence of packets. Among them, 33 bits and a block of 70000 samples
        // lie above FLAC's limits of 32 and 65535.
        int blockSize, sampleRate, bitDepth;
    } cases[] = {{0, kRate, 16}, {64, 0, 16}, {64, kRate, 0}, {64, kRate, 33}, {70000, kRate, 16}};
    for (const auto& c : cases)
    {
        PacketRecorder packets;
        FLACEncoder encoder(&packets, c.blockSize, c.sampleRate, c.bitDepth);
        const Block b = makeBlock(0, 64);
        for (int k = 0; k < 4; ++k)
            encoder.encode(1, b.left.data(), b.right.data(), 64);
        EXPECT_TRUE(packets.packets.empty()) << c.blockSize << " " << c.sampleRate << " " << c.bitDepth;
    }
}

TEST(FLACDecoder, PassesTheMessageFieldsOnAndStartsAtAnyFrame)
{
    PacketRecorder packets;
    FLACEncoder encoder(&packets, 128, kRate, 24);
    std::vector<Block> sent;
    for (int k = 0; k < 6; ++k)
    {
        sent.push_back(makeBlock(k, 128));
        encoder.encode(11, sent[k].left.data(), sent[k].right.data(), 128);
    }
    // A decoder made for a stream that started long ago (and that loses a frame on the way).
    BlockRecorder decoded;
    FLACDecoder decoder(&decoded);
    // Index 3 is the fourth frame encoded. Going from it back to index 1 shows that the decoder
    // needs neither the start of the stream nor rising frame numbers. The reference stays valid
    // because nothing is encoded after it is taken.
    const std::vector<uint8_t>& third = packets.packets[3].bytes;
    decoder.decode(77, 11, "keys", 4, 512, third.data(), static_cast<uint32_t>(third.size()), StreamSource::Lan);
    decode(decoder, packets.packets[1].bytes);
    ASSERT_EQ(decoded.blocks.size(), 2u);
    const auto& b = decoded.blocks[0];
    EXPECT_EQ(b.sequence, 77);
    EXPECT_EQ(b.streamId, 11);
    EXPECT_EQ(b.name, "keys");
    EXPECT_EQ(b.flagByte, 4);
    EXPECT_EQ(b.flagWord, 512);
    EXPECT_EQ(b.sourceType, StreamSource::Lan);
    expectDecodedEquals(b, sent[3], 24);
    expectDecodedEquals(decoded.blocks[1], sent[1], 24);
}

TEST(FLACDecoder, AFrameLargerThanLibFLACsInputBufferDecodesWhole)
{
    // Noise over the full range hardly compresses. The raw block is 4608 samples * 2 channels * 3
    // bytes = 27648 bytes, so the frame stays above the 20000 asserted below and libFLAC must
    // fetch it in several reads.
    constexpr int size = 4608;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<Block> sent(2, Block{std::vector<float>(size), std::vector<float>(size)});
    PacketRecorder packets;
    FLACEncoder encoder(&packets, size, kRate, 24);
    for (Block& b : sent)
    {
        for (int i = 0; i < size; ++i)
        {
            b.left[i] = noise(rng);
            b.right[i] = noise(rng);
        }
        encoder.encode(1, b.left.data(), b.right.data(), size);
    }
    ASSERT_EQ(packets.packets.size(), 2u);
    ASSERT_GT(packets.packets[0].bytes.size(), 20000u);
    BlockRecorder decoded;
    FLACDecoder decoder(&decoded);
    decode(decoder, packets.packets[0].bytes);
    ASSERT_EQ(decoded.blocks.size(), 1u);
    expectDecodedEquals(decoded.blocks[0], sent[0], 24);
}

// A lost fragment shows up as a cut-short, damaged or meaningless message: none of them may
// crash or yield audio, and the next good message decodes as usual.
TEST(FLACDecoder, DamagedMessagesYieldNothingAndTheNextGoodOneDecodes)
{
    PacketRecorder packets;
    FLACEncoder encoder(&packets, 256, kRate, 16);
    std::vector<Block> sent;
    for (int k = 0; k < 3; ++k)
    {
        sent.push_back(makeBlock(k, 256));
        encoder.encode(2, sent[k].left.data(), sent[k].right.data(), 256);
    }
    // The good message and the damaged ones come from different blocks, so audio from a damaged
    // frame could not pass for the expected result.
    const std::vector<uint8_t>& good = packets.packets[1].bytes;
    const std::vector<uint8_t>& other = packets.packets[0].bytes;

    std::vector<std::vector<uint8_t>> damaged;
    // Cut 0 gives the empty message, and the whole frame is left out because it would decode.
    for (size_t cut = 0; cut < other.size(); ++cut)
        damaged.emplace_back(other.begin(), other.begin() + static_cast<long>(cut));
    for (size_t pos = 0; pos < other.size(); ++pos)
        for (uint8_t flip : {0x01, 0x80, 0xFF})
        {
            // Each byte is damaged in three ways: lowest bit, highest bit, all bits. Such damage
            // stays within eight neighbouring bits, which the CRC-16 at the end of a FLAC frame
            // always detects, so no variant may yield audio.
            damaged.push_back(other);
            damaged.back()[pos] ^= flip;
        }
    std::mt19937 rng(9);
    for (int k = 0; k < 300; ++k)
    {
        std::vector<uint8_t> random(rng() % 3000);
        for (uint8_t& byte : random)
            byte = static_cast<uint8_t>(rng());
        damaged.push_back(std::move(random));
    }

    BlockRecorder decoded;
    FLACDecoder decoder(&decoded);
    for (size_t i = 0; i < damaged.size(); ++i)
    {
        decode(decoder, damaged[i]);
        ASSERT_TRUE(decoded.blocks.empty()) << "damaged message " << i;
        // The good message is tried after the first damaged one and after every fiftieth from
        // there, always on the same decoder, so any state left by the damage would show. The
        // recorder is cleared afterwards because the next round expects it to be empty.
        if (i % 50 == 0)
        {
            decode(decoder, good);
            ASSERT_EQ(decoded.blocks.size(), 1u) << "after damaged message " << i;
            expectDecodedEquals(decoded.blocks[0], sent[1], 16);
            decoded.blocks.clear();
        }
    }
    decode(decoder, good);
    ASSERT_EQ(decoded.blocks.size(), 1u);
    expectDecodedEquals(decoded.blocks[0], sent[1], 16);
}

namespace
{
FLAC__StreamEncoderWriteStatus collectFrames(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                             uint32_t samples, uint32_t, void* clientData)
{
    // libFLAC also calls this for the stream marker and metadata, with a sample count of 0. Those
    // writes are skipped, so the list holds audio frames only.
    if (samples != 0)
        static_cast<std::vector<std::vector<uint8_t>>*>(clientData)->emplace_back(buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}
} // namespace

// Our encoders always send two channels; a mono frame still decodes, to both sides.
TEST(FLACDecoder, AMonoFramePlaysOnBothChannels)
{
    std::vector<std::vector<uint8_t>> frames;
    FLAC__StreamEncoder* mono = FLAC__stream_encoder_new();
    ASSERT_NE(mono, nullptr);
    FLAC__stream_encoder_set_channels(mono, 1);
    FLAC__stream_encoder_set_bits_per_sample(mono, 16);
    FLAC__stream_encoder_set_sample_rate(mono, kRate);
    FLAC__stream_encoder_set_blocksize(mono, 64);
    ASSERT_EQ(FLAC__stream_encoder_init_stream(mono, collectFrames, nullptr, nullptr, nullptr, &frames),
              FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    // libFLAC holds a block back until it has seen one sample more, so 65 samples are needed to
    // get the 64-sample frame out. Deleting the encoder without finishing it drops the last
    // sample, which is why exactly one frame is expected.
    std::vector<FLAC__int32> samples(65);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<FLAC__int32>(i * 500) - 16000;
    ASSERT_TRUE(FLAC__stream_encoder_process_interleaved(mono, samples.data(), 65));
    FLAC__stream_encoder_delete(mono);
    ASSERT_EQ(frames.size(), 1u);

    BlockRecorder decoded;
    FLACDecoder decoder(&decoded);
    decode(decoder, frames[0]);
    ASSERT_EQ(decoded.blocks.size(), 1u);
    ASSERT_EQ(decoded.blocks[0].left.size(), 64u);
    for (size_t i = 0; i < 64; ++i)
    {
        // The samples went in as integers, so the expected value is a plain division by 16-bit
        // full scale, without toSample: the first is -16000 / 32767.
        EXPECT_EQ(decoded.blocks[0].left[i], static_cast<float>(samples[i]) / 32767.0f);
        EXPECT_EQ(decoded.blocks[0].right[i], decoded.blocks[0].left[i]);
    }
}
