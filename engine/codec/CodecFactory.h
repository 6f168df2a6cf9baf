#pragma once
#include <memory>

#include "engine/codec/Decoder.h"
#include "engine/codec/Encoder.h"

// The encoder of a session codec: 85 Vorbis, 105 FLAC; any other code has none (null).
std::unique_ptr<Encoder> createEncoder(int codec, EncoderObserver* observer, int samplesPerBuffer, int sampleRate,
                                       int bitDepth);

// The decoder of a message type: 85 Vorbis, 104 raw PCM, 105 FLAC; any other code has none (null).
std::unique_ptr<Decoder> createDecoder(int typeCode, DecoderObserver* observer);
