// Encode and decode time per block of the audio codecs at 48 kHz stereo: FLAC at level 8
// (16 and 24 bits) and Vorbis at its 256 kbit/s setting, for blocks of 64, 128 and 256 samples.
// Prints "name value unit" lines: the time in microseconds and that time as a share of the
// block's duration. FLAC does one frame per block, so its figures are medians over single
// blocks; libvorbis works in blocks of its own and does its work in bursts, so its figures are
// the median over repeated runs of the mean time per block.
// FLAC encoding is also timed the way libFLAC works by itself (one long-lived stream that sends
// each frame only when the next block arrives, one block late) beside FLACEncoder's own way
// (the frame sent within the block's own call, the stream set up again after each block).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <FLAC/stream_encoder.h>
#include <unistd.h>

#include "engine/codec/DecoderObserver.h"
#include "engine/codec/EncoderObserver.h"
#include "engine/codec/FLACDecoder.h"
#include "engine/codec/FLACEncoder.h"
#include "engine/codec/VorbisDecoder.h"
#include "engine/codec/VorbisEncoder.h"

namespace
{
constexpr int kRate = 48000;
using Clock = std::chrono::steady_clock;
std::FILE* figures = nullptr; // the original standard output

struct Packets : EncoderObserver
{
    void encoded(uint32_t, const uint8_t* data, uint32_t length, uint32_t) override
    {
        list.emplace_back(data, data + length);
    }
    std::vector<std::vector<uint8_t>> list;
};

struct Sink : DecoderObserver
{
    void decoded(int32_t, int32_t, const std::string&, uint8_t, uint16_t, const float* left, const float*,
                 int32_t sampleCount, StreamSource) override
    {
        samples += sampleCount;
        if (sampleCount > 0)
            last = left[sampleCount - 1];
    }
    int64_t samples = 0;
    float last = 0;
};

// A few seconds of music-like material: three partials with a slow tremolo and a little noise.
struct Signal
{
    explicit Signal(int frames) : left(frames), right(frames)
    {
        std::mt19937 rng(1);
        std::normal_distribution<float> noise(0.0f, 0.01f);
        for (int i = 0; i < frames; ++i)
        {
            const double t = static_cast<double>(i) / kRate;
            const double env = 0.6 + 0.4 * std::sin(2 * M_PI * 1.5 * t);
            left[i] = static_cast<float>(env * (0.3 * std::sin(2 * M_PI * 220 * t) +
                                                0.15 * std::sin(2 * M_PI * 661 * t) +
                                                0.05 * std::sin(2 * M_PI * 2203 * t))) + noise(rng);
            right[i] = static_cast<float>(env * (0.3 * std::sin(2 * M_PI * 330 * t + 1) +
                                                 0.1 * std::sin(2 * M_PI * 990 * t))) + noise(rng);
        }
    }
    std::vector<float> left, right;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double microsecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void print(const std::string& name, int blockSize, double microseconds)
{
    const double blockMicroseconds = 1e6 * blockSize / kRate;
    std::fprintf(figures, "%s_time %.3f us\n", name.c_str(), microseconds);
    std::fprintf(figures, "%s_load %.3f %%\n", name.c_str(), 100.0 * microseconds / blockMicroseconds);
}

// libFLAC's stream encoder set up once and fed block after block, with FLACEncoder's settings
// and sample conversion: each frame leaves when the next block's first sample arrives.
class OneBlockLateEncoder
{
public:
    OneBlockLateEncoder(int blockSize, int bitDepth)
        : encoder(FLAC__stream_encoder_new()), bitDepth(bitDepth), left(blockSize), right(blockSize)
    {
        FLAC__stream_encoder_set_compression_level(encoder, 8);
        FLAC__stream_encoder_set_channels(encoder, 2);
        FLAC__stream_encoder_set_bits_per_sample(encoder, static_cast<uint32_t>(bitDepth));
        FLAC__stream_encoder_set_sample_rate(encoder, kRate);
        FLAC__stream_encoder_set_blocksize(encoder, static_cast<uint32_t>(blockSize));
        FLAC__stream_encoder_set_total_samples_estimate(encoder, 0);
        FLAC__stream_encoder_init_stream(encoder, countFrame, nullptr, nullptr, nullptr, this);
    }
    ~OneBlockLateEncoder() { FLAC__stream_encoder_delete(encoder); }

    void encode(const float* l, const float* r)
    {
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = FLACEncoder::toSample(l[i], bitDepth);
            right[i] = FLACEncoder::toSample(r[i], bitDepth);
        }
        const FLAC__int32* const channels[2] = {left.data(), right.data()};
        FLAC__stream_encoder_process(encoder, channels, static_cast<uint32_t>(left.size()));
    }

    int frames = 0;

private:
    static FLAC__StreamEncoderWriteStatus countFrame(const FLAC__StreamEncoder*, const FLAC__byte[], size_t,
                                                     uint32_t samples, uint32_t, void* self)
    {
        if (samples != 0)
            ++static_cast<OneBlockLateEncoder*>(self)->frames;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }

    FLAC__StreamEncoder* encoder;
    int bitDepth;
    std::vector<FLAC__int32> left, right;
};

double medianOneBlockLateEncode(const Signal& signal, int bitDepth, int blockSize)
{
    const int blocks = static_cast<int>(signal.left.size()) / blockSize;
    OneBlockLateEncoder encoder(blockSize, bitDepth);
    std::vector<double> times;
    for (int k = 0; k < blocks; ++k)
    {
        const auto start = Clock::now();
        encoder.encode(signal.left.data() + k * blockSize, signal.right.data() + k * blockSize);
        if (k > 0) // the first call only fills libFLAC's buffer
            times.push_back(microsecondsSince(start));
    }
    if (encoder.frames != blocks - 1)
        std::fprintf(stderr, "libFLAC sent %d frames for %d blocks\n", encoder.frames, blocks);
    return median(times);
}

void benchFLAC(const Signal& signal, int bitDepth, int blockSize)
{
    const int blocks = static_cast<int>(signal.left.size()) / blockSize;
    Packets packets;
    FLACEncoder encoder(&packets, blockSize, kRate, bitDepth);
    std::vector<double> encodeTimes;
    for (int k = 0; k < blocks; ++k)
    {
        const auto start = Clock::now();
        encoder.encode(1, signal.left.data() + k * blockSize, signal.right.data() + k * blockSize,
                       static_cast<uint32_t>(blockSize));
        encodeTimes.push_back(microsecondsSince(start));
    }

    Sink sink;
    FLACDecoder decoder(&sink);
    std::vector<double> decodeTimes;
    for (const auto& p : packets.list)
    {
        const auto start = Clock::now();
        decoder.decode(0, 1, "", 0, 0, p.data(), static_cast<uint32_t>(p.size()), StreamSource::Server);
        decodeTimes.push_back(microsecondsSince(start));
    }
    if (sink.samples != static_cast<int64_t>(packets.list.size()) * blockSize)
        std::fprintf(stderr, "FLAC decoded %lld samples of %zu blocks\n", static_cast<long long>(sink.samples),
                     packets.list.size());

    const std::string name = "flac_l8_" + std::to_string(bitDepth) + "bit_b" + std::to_string(blockSize);
    print(name + "_encode", blockSize, median(encodeTimes));
    print(name + "_encode_one_block_late", blockSize, medianOneBlockLateEncode(signal, bitDepth, blockSize));
    print(name + "_decode", blockSize, median(decodeTimes));
}

void benchVorbis(const Signal& signal, int blockSize)
{
    const int blocks = static_cast<int>(signal.left.size()) / blockSize;
    std::vector<double> encodePerBlock, decodePerBlock;
    for (int run = 0; run < 7; ++run)
    {
        Packets packets;
        VorbisEncoder encoder(&packets, kRate);
        auto start = Clock::now();
        for (int k = 0; k < blocks; ++k)
            encoder.encode(1, signal.left.data() + k * blockSize, signal.right.data() + k * blockSize,
                           static_cast<uint32_t>(blockSize));
        encodePerBlock.push_back(microsecondsSince(start) / blocks);

        Sink sink;
        VorbisDecoder decoder(&sink);
        start = Clock::now();
        for (const auto& p : packets.list)
            decoder.decode(0, 1, "", 0, 0, p.data(), static_cast<uint32_t>(p.size()), StreamSource::Server);
        decodePerBlock.push_back(microsecondsSince(start) / blocks);
    }
    const std::string name = "vorbis_256kbps_b" + std::to_string(blockSize);
    print(name + "_encode", blockSize, median(encodePerBlock));
    print(name + "_decode", blockSize, median(decodePerBlock));
}
} // namespace

int main()
{
    // The Vorbis codec prints its diagnostics on standard output; keep that for the figures.
    figures = fdopen(dup(STDOUT_FILENO), "w");
    if (!figures || !std::freopen("/dev/null", "w", stdout))
        return 1;
    const Signal signal(kRate * 4);
    for (int bitDepth : {16, 24})
        for (int blockSize : {64, 128, 256})
            benchFLAC(signal, bitDepth, blockSize);
    for (int blockSize : {64, 128, 256})
        benchVorbis(signal, blockSize);
    std::fclose(figures);
    return 0;
}
