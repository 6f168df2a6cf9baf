#pragma once
#include <FLAC/stream_encoder.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/codec/Encoder.h"

// FLAC at compression level 8, one frame per block of the session's block size. Only frames
// leave the encoder (no stream marker, no STREAMINFO): the receiving decoder syncs on frame headers.
// Each encode call sends its own block's frame before it returns.
class FLACEncoder : public Encoder
{
public:
    FLACEncoder(EncoderObserver* observer, int blockSize, int sampleRate, int bitDepth);
    ~FLACEncoder() override;

    // Encodes only the blocks of the first stream id it is given.
    void encode(uint32_t streamId, const float* left, const float* right, uint32_t sampleCount) override;

    // The integer sample that x becomes at the given bit depth: x * (2^(bitDepth-1) - 1) + 0.5 in
    // single precision, truncated toward zero, clipped to the bit depth's range; NaN becomes 0.
    static int32_t toSample(float x, int bitDepth);

private:
    // Applies the stream's settings and initialises libFLAC's stream; true when all succeeded.
    bool setUp();

    struct EncoderDeleter
    {
        void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
    };

    static FLAC__StreamEncoderWriteStatus flacEncoderWriteCallback(const FLAC__StreamEncoder* encoder,
                                                                   const FLAC__byte buffer[], size_t bytes,
                                                                   uint32_t samples, uint32_t currentFrame,
                                                                   void* clientData);

    std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> encoder;
    uint32_t latchedStreamId = 0;
    int sampleRate;
    int bitDepth;
    int blockSize;
    std::vector<FLAC__int32> leftSamples;
    std::vector<FLAC__int32> rightSamples;
};
