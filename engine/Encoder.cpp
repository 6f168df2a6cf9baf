/*
 * Chooses the encoder for a codec code and passes it only the settings it takes.
 */
#include "Encoder.h"

#include "DatagramType.h"
#include "FLACEncoder.h"
#include "VorbisEncoder.h"

std::unique_ptr<Encoder> createEncoder(int codec, EncoderObserver* observer, int samplesPerBuffer, int sampleRate,
                                       int bitDepth)
{
    if (codec == static_cast<int>(DatagramType::VorbisAudio))
        return std::make_unique<VorbisEncoder>(observer, sampleRate);
    if (codec == static_cast<int>(DatagramType::FlacAudio))
        return std::make_unique<FLACEncoder>(observer, samplesPerBuffer, sampleRate, bitDepth);
    // Raw PCM also ends here: it has a decoder but no encoder.
    return nullptr;
}
