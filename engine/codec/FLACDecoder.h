#pragma once
#include <FLAC/stream_decoder.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "engine/codec/Decoder.h"

class PLBuffer;

// Decodes a stream of FLAC frames, one frame per message, without a stream header.
// Every message is handed to libFLAC whole and on its own: whatever is left of a damaged
// message is discarded before the next one, so a lost fragment costs exactly that message.
class FLACDecoder : public Decoder
{
public:
    explicit FLACDecoder(DecoderObserver* observer);
    ~FLACDecoder() override;

    void decode(int32_t sequence, int32_t streamId, const std::string& name, uint8_t flagByte, uint16_t flagWord,
                const uint8_t* data, uint32_t length, StreamSource sourceType) override;

private:
    struct DecoderDeleter
    {
        void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
    };

    static FLAC__StreamDecoderReadStatus flacDecoderReadCallback(const FLAC__StreamDecoder* decoder,
                                                                 FLAC__byte buffer[], size_t* bytes,
                                                                 void* clientData);
    static FLAC__StreamDecoderWriteStatus flacDecoderWriteCallback(const FLAC__StreamDecoder* decoder,
                                                                   const FLAC__Frame* frame,
                                                                   const FLAC__int32* const channels[],
                                                                   void* clientData);
    static void flacDecoderErrorCallback(const FLAC__StreamDecoder* decoder, FLAC__StreamDecoderErrorStatus status,
                                         void* clientData);

    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder;
    std::unique_ptr<PLBuffer> currentInput;
    size_t currentInputConsumed = 0; // payload bytes of currentInput already handed to libFLAC
    std::vector<float> leftSamples;
    std::vector<float> rightSamples;
};
