#include "engine/codec/FLACEncoder.h"

#include <cmath>
#include <cstdio>

FLACEncoder::FLACEncoder(EncoderObserver* observer, int blockSize, int sampleRate, int bitDepth)
    : Encoder(observer), sampleRate(sampleRate), bitDepth(bitDepth), blockSize(blockSize)
{
    encoder.reset(FLAC__stream_encoder_new());
    if (!encoder)
    {
        std::fprintf(stderr, "ERROR: allocating encoder\n");
        return;
    }
    ready = setUp();
}

bool FLACEncoder::setUp()
{
    FLAC__StreamEncoder* e = encoder.get();
    bool ok = FLAC__stream_encoder_set_compression_level(e, 8);
    ok = FLAC__stream_encoder_set_channels(e, 2) && ok;
    ok = bitDepth > 0 && FLAC__stream_encoder_set_bits_per_sample(e, static_cast<uint32_t>(bitDepth)) && ok;
    ok = sampleRate > 0 && FLAC__stream_encoder_set_sample_rate(e, static_cast<uint32_t>(sampleRate)) && ok;
    ok = blockSize > 0 && FLAC__stream_encoder_set_blocksize(e, static_cast<uint32_t>(blockSize)) && ok;
    ok = FLAC__stream_encoder_set_total_samples_estimate(e, 0) && ok;
    const FLAC__StreamEncoderInitStatus status =
        FLAC__stream_encoder_init_stream(e, flacEncoderWriteCallback, nullptr, nullptr, nullptr, this);
    return ok && status == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
}

// Every block has been sent by its own encode call, so libFLAC's delete has nothing left to send.
FLACEncoder::~FLACEncoder() = default;

int32_t FLACEncoder::toSample(float x, int bitDepth)
{
    const int64_t max = (int64_t{1} << (bitDepth - 1)) - 1;
    const int64_t min = -max - 1;
    const float scale = static_cast<float>(max);
    const float v = x * scale + 0.5f;
    // libFLAC 1.4 refuses a sample outside the bit depth's range and then fails for good,
    // so one loud or broken sample must not reach it.
    if (std::isnan(v))
        return 0;
    if (v >= static_cast<float>(max))
        return static_cast<int32_t>(max);
    if (v <= static_cast<float>(min))
        return static_cast<int32_t>(min);
    return static_cast<int32_t>(v);
}

void FLACEncoder::encode(uint32_t streamId, const float* left, const float* right, uint32_t sampleCount)
{
    if (!ready)
        return;
    if (latchedStreamId == 0)
        latchedStreamId = streamId;
    else if (streamId != latchedStreamId)
        return;

    leftSamples.resize(sampleCount);
    rightSamples.resize(sampleCount);
    for (uint32_t i = 0; i < sampleCount; ++i)
    {
        leftSamples[i] = toSample(left[i], bitDepth);
        rightSamples[i] = toSample(right[i], bitDepth);
    }
    const FLAC__int32* const channels[2] = {leftSamples.data(), rightSamples.data()};
    FLAC__stream_encoder_process(encoder.get(), channels, sampleCount);
    // libFLAC holds a frame back until the first sample of the next block arrives, which would
    // delay every block by a whole block. Finishing the stream sends the frame now; it also resets
    // every setting, so the stream is set up again, after the frame has gone out. The receiving
    // decoder sees the same frames, each now numbered 0.
    FLAC__stream_encoder_finish(encoder.get());
    ready = setUp();
}

FLAC__StreamEncoderWriteStatus FLACEncoder::flacEncoderWriteCallback(const FLAC__StreamEncoder*,
                                                                     const FLAC__byte buffer[], size_t bytes,
                                                                     uint32_t samples, uint32_t, void* clientData)
{
    // Chunks without samples are the stream marker and STREAMINFO written at initialisation.
    auto* self = static_cast<FLACEncoder*>(clientData);
    if (self->observer && samples != 0)
        self->observer->encoded(self->latchedStreamId, buffer, static_cast<uint32_t>(bytes), samples);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}
