#pragma once
#include <cstdint>

// The type code of a data datagram's header. 85 and 105 are also the session codec ids.
enum class DatagramType : uint8_t
{
    VorbisAudio = 85,  // 'U': one Vorbis packet
    PcmAudio = 104,    // 'h': raw PCM, all left then all right samples, 32-bit LE floats
    FlacAudio = 105,   // 'i': one FLAC frame
    VideoFrame = 106,  // 'j': one VP8 frame
    ChannelData = 120, // 'x': raw channel data, {32-bit LE length, bytes} records (MIDI)
};
