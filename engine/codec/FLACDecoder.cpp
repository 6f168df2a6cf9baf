#include "engine/codec/FLACDecoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/codec/SampleConversion.h"
#include "engine/core/PLBuffer.h"

namespace
{
// 16 and 24 bits as the wire has always carried them; any other depth by its own full scale,
// the inverse of what FLACEncoder does at that depth.
float toFloat(FLAC__int32 value, uint32_t bits)
{
    if (bits == 16)
        return int16ToFloat(value);
    if (bits == 24)
        return int24ToFloat(value);
    const int64_t fullScale = bits >= 2 && bits <= 32 ? (int64_t{1} << (bits - 1)) - 1 : 1;
    return static_cast<float>(value) / static_cast<float>(fullScale);
}
} // namespace

FLACDecoder::FLACDecoder(DecoderObserver* observer) : Decoder(observer)
{
    decoder.reset(FLAC__stream_decoder_new());
    if (!decoder)
    {
        std::fprintf(stderr, "ERROR: allocating decoder\n");
        return;
    }
    const FLAC__StreamDecoderInitStatus status =
        FLAC__stream_decoder_init_stream(decoder.get(), flacDecoderReadCallback, nullptr, nullptr, nullptr, nullptr,
                                         flacDecoderWriteCallback, nullptr, flacDecoderErrorCallback, this);
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        std::fprintf(stderr, "ERROR: initializing decoder: %s\n", FLAC__StreamDecoderInitStatusString[status]);
        return;
    }
    ready = true;
}

FLACDecoder::~FLACDecoder() = default;

void FLACDecoder::decode(int32_t sequence, int32_t streamId, const std::string& name, uint8_t flagByte,
                         uint16_t flagWord, const uint8_t* data, uint32_t length, StreamSource sourceType)
{
    if (!ready)
        return;
    currentInput = std::make_unique<PLBuffer>(sequence, streamId, name, flagByte, flagWord, data, length, sourceType);
    currentInputConsumed = 0;
    FLAC__stream_decoder_process_single(decoder.get());
    // A cut-short frame leaves libFLAC at the end of its input (or halfway through a frame);
    // start the next message from a clean state.
    FLAC__stream_decoder_flush(decoder.get());
}

FLAC__StreamDecoderReadStatus FLACDecoder::flacDecoderReadCallback(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                                   size_t* bytes, void* clientData)
{
    auto* self = static_cast<FLACDecoder*>(clientData);
    const PLBuffer* input = self->currentInput.get();
    const size_t left = input ? input->length - self->currentInputConsumed : 0;
    if (left == 0)
    {
        // The message is used up: never hand out bytes twice, and never answer "continue" with
        // nothing, which would make libFLAC ask again for ever.
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    const size_t count = std::min(*bytes, left);
    std::memcpy(buffer, input->data.get() + self->currentInputConsumed, count);
    self->currentInputConsumed += count;
    *bytes = count;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus FLACDecoder::flacDecoderWriteCallback(const FLAC__StreamDecoder* decoder,
                                                                     const FLAC__Frame* frame,
                                                                     const FLAC__int32* const channels[],
                                                                     void* clientData)
{
    auto* self = static_cast<FLACDecoder*>(clientData);
    if (!self->observer || frame->header.channels == 0)
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;

    const uint32_t n = frame->header.blocksize;
    const uint32_t bits = FLAC__stream_decoder_get_bits_per_sample(decoder);
    // A mono frame plays on both sides; a missing channel is never read.
    const FLAC__int32* right = frame->header.channels >= 2 ? channels[1] : channels[0];
    self->leftSamples.resize(n);
    self->rightSamples.resize(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        self->leftSamples[i] = toFloat(channels[0][i], bits);
        self->rightSamples[i] = toFloat(right[i], bits);
    }
    const PLBuffer& in = *self->currentInput;
    self->observer->decoded(in.sequence, in.streamId, in.name, in.flagByte, in.flagWord, self->leftSamples.data(),
                            self->rightSamples.data(), static_cast<int32_t>(n), in.sourceType);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Damaged frames are skipped; libFLAC searches for the next frame header by itself.
void FLACDecoder::flacDecoderErrorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
