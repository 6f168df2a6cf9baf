#pragma once
#include <cstdint>

#include <vpx/vpx_codec.h>

// One row of the video codec tables: the codec's name, its four-character code (first
// character in the lowest byte) and the libvpx interface behind it.
struct VideoCodecEntry
{
    const char* name;
    uint32_t fourcc;
    vpx_codec_iface_t* (*codecInterface)();
};

// The "vp8" row of the encoder or decoder table (the only one the session uses).
const VideoCodecEntry* findVideoEncoder();
const VideoCodecEntry* findVideoDecoder();

// Row index of the tables; null past the end.
const VideoCodecEntry* getVideoEncoderByIndex(int index);
const VideoCodecEntry* getVideoDecoderByIndex(int index);
int getVideoEncoderCount();
int getVideoDecoderCount();
