/*
 * Keeps one table of libvpx encoders and one of decoders, and answers lookups by name or by row.
 * Both tables go through the same two templates, which take the array by reference and so know its
 * length at compile time. The pointers returned point into static tables: they stay valid for the
 * whole run and are not to be freed.
 */
#include "engine/video/VideoCodecEntry.h"

#include <cstring>
#include <iterator>

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>

namespace
{
constexpr uint32_t makeFourcc(char a, char b, char c, char d)
{
    // Each char passes through uint8_t first, so a negative one cannot spread sign bits over the
    // higher bytes. 'V', 'P', '8', '0' gives 0x30385056.
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8
           | static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// Row order is what the index lookups expose: 0 is vp8, 1 is vp9.
const VideoCodecEntry videoEncoderTable[] = {
    {"vp8", makeFourcc('V', 'P', '8', '0'), &vpx_codec_vp8_cx},
    {"vp9", makeFourcc('V', 'P', '9', '0'), &vpx_codec_vp9_cx},
};

const VideoCodecEntry videoDecoderTable[] = {
    {"vp8", makeFourcc('V', 'P', '8', '0'), &vpx_codec_vp8_dx},
    {"vp9", makeFourcc('V', 'P', '9', '0'), &vpx_codec_vp9_dx},
};

template <size_t N>
const VideoCodecEntry* findByName(const VideoCodecEntry (&table)[N], const char* name)
{
    for (const VideoCodecEntry& entry : table)
        if (std::strcmp(entry.name, name) == 0)
            return &entry;
    return nullptr;
}

template <size_t N>
const VideoCodecEntry* byIndex(const VideoCodecEntry (&table)[N], int index)
{
    // The sign is tested before the cast, which would turn -1 into a huge size_t.
    return index >= 0 && static_cast<size_t>(index) < N ? &table[index] : nullptr;
}
}

const VideoCodecEntry* findVideoEncoder()
{
    return findByName(videoEncoderTable, "vp8");
}

const VideoCodecEntry* findVideoDecoder()
{
    return findByName(videoDecoderTable, "vp8");
}

const VideoCodecEntry* getVideoEncoderByIndex(int index)
{
    return byIndex(videoEncoderTable, index);
}

const VideoCodecEntry* getVideoDecoderByIndex(int index)
{
    return byIndex(videoDecoderTable, index);
}

int getVideoEncoderCount()
{
    return static_cast<int>(std::size(videoEncoderTable));
}

int getVideoDecoderCount()
{
    return static_cast<int>(std::size(videoDecoderTable));
}
