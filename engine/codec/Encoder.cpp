/*
 * Creates the encoder for a codec code, or null when the code is neither Vorbis nor FLAC.
 */
#include "engine/codec/Encoder.h"

#include "engine/codec/FLACEncoder.h"
#include "engine/codec/VorbisEncoder.h"
#include "engine/net/DatagramType.h"

std::unique_ptr<Encoder> createEncoder(int codec, EncoderObserver* observer, int samplesPerBuffer, int sampleRate,
                                       int bitDepth)
{
    if (codec == static_cast<int>(DatagramType::VorbisAudio))
        return std::make_unique<VorbisEncoder>(observer, sampleRate);
    // samplesPerBuffer becomes the FLAC block size: with 128, an encode call of 128 samples yields
    // one frame.
    if (codec == static_cast<int>(DatagramType::FlacAudio))
        return std::make_unique<FLACEncoder>(observer, samplesPerBuffer, sampleRate, bitDepth);
    return nullptr;
}
