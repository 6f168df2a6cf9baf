/*
 * Turns the type code of a received message into a new decoder, owned by the caller, that reports
 * to the given observer.
 */
#include "Decoder.h"

#include "DatagramType.h"
#include "FLACDecoder.h"
#include "PCMDecoder.h"
#include "VorbisDecoder.h"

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
    // Any other code yields null, so test the result before use.
    default:
        return nullptr;
    }
}
