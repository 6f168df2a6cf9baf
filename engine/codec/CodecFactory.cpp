/*
 * Builds the codec objects for both directions of an audio stream from DatagramType codes. The
 * caller owns the result and must keep the observer alive while it is in use, since the codec base
 * classes hold only a plain pointer.
 */
#include "engine/codec/CodecFactory.h"

#include "engine/codec/FLACDecoder.h"
#include "engine/codec/FLACEncoder.h"
#include "engine/codec/PCMDecoder.h"
#include "engine/codec/VorbisDecoder.h"
#include "engine/codec/VorbisEncoder.h"
#include "engine/net/DatagramType.h"

std::unique_ptr<Encoder> createEncoder(int codec, EncoderObserver* observer, int samplesPerBuffer, int sampleRate,
                                       int bitDepth)
{
    if (codec == static_cast<int>(DatagramType::VorbisAudio))
        return std::make_unique<VorbisEncoder>(observer, sampleRate);
    // A non-null result can still be unusable: when libFLAC refuses these settings, encode returns
    // without output.
    if (codec == static_cast<int>(DatagramType::FlacAudio))
        return std::make_unique<FLACEncoder>(observer, samplesPerBuffer, sampleRate, bitDepth);
    // Code 104, raw PCM, gives null here although createDecoder accepts it.
    return nullptr;
}

std::unique_ptr<Decoder> createDecoder(int typeCode, DecoderObserver* observer)
{
    switch (typeCode)
    {
    case static_cast<int>(DatagramType::VorbisAudio):
        return std::make_unique<VorbisDecoder>(observer);
    case static_cast<int>(DatagramType::PcmAudio):
        return std::make_unique<PCMDecoder>(observer);
    case static_cast<int>(DatagramType::FlacAudio):
        return std::make_unique<FLACDecoder>(observer);
    default:
        return nullptr;
    }
}
