/*
 * Encodes stereo float blocks to Ogg Vorbis and hands each finished message to the observer. The
 * constructor prepares the analysis chain and queues the three header packets; the first encode
 * call sends them, ahead of any audio. Samples then pass through analysis and bitrate management
 * to packets and pages. One message buffer is reused throughout, so its bytes hold only until the
 * next message is built.
 */
#include "engine/codec/VorbisEncoder.h"

#include <vorbis/vorbisenc.h>

#include <cstdio>
#include <cstring>

#include "platform/Platform.h"

namespace
{
constexpr long nominalBitRate = 256000;
}

VorbisEncoder::VorbisEncoder(EncoderObserver* observer, int sampleRate) : Encoder(observer)
{
    vorbis_info_init(&info);
    std::printf("SR: %d - %d\n", sampleRate, static_cast<int>(nominalBitRate));
    // The -1 on either side of the nominal rate leaves maximum and minimum unset, so single
    // packets may lie well above or below the average.
    if (vorbis_encode_init(&info, 2, sampleRate, -1, nominalBitRate, -1) != 0)
        std::printf("vorbis_encode_init failed.\n");
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, "ENCODER", "Pellimore V0.9");
    if (vorbis_analysis_init(&dspState, &info) != 0)
    {
        // usable stays false, which makes encode do nothing and the destructor skip the states
        // that were not set up.
        std::printf("vorbis_analysis_init failed.\n");
        return;
    }
    vorbis_block_init(&dspState, &block);
    ogg_stream_init(&streamState, static_cast<int>(Platform::tickCount()));
    usable = true;

    ogg_packet identification, commentHeader, setup;
    // Vorbis requires these three packets in this order before any audio. ogg_stream_packetin
    // copies them, so the local packets may go out of scope.
    vorbis_analysis_headerout(&dspState, &comment, &identification, &commentHeader, &setup);
    ogg_stream_packetin(&streamState, &identification);
    ogg_stream_packetin(&streamState, &commentHeader);
    ogg_stream_packetin(&streamState, &setup);
}

VorbisEncoder::~VorbisEncoder()
{
    if (usable)
    {
        // The block and the analysis state refer to what is cleared after them, so info comes
        // last.
        ogg_stream_clear(&streamState);
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dspState);
    }
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
}

void VorbisEncoder::sendPage(uint32_t streamId, uint32_t sampleCount)
{
    message.assign(page.header, page.header + page.header_len);
    message.insert(message.end(), page.body, page.body + page.body_len);
    if (observer)
        observer->encoded(streamId, message.data(), static_cast<uint32_t>(message.size()), sampleCount);
}

void VorbisEncoder::encode(uint32_t streamId, const float* left, const float* right, uint32_t sampleCount)
{
    if (!usable)
        return;
    if (!headersSent)
    {
        headersSent = true;
        message.clear();
        // Flushing until nothing is left also closes the last, partly filled page, so the first
        // audio packet starts on a page of its own.
        while (ogg_stream_flush(&streamState, &page) != 0)
        {
            message.insert(message.end(), page.header, page.header + page.header_len);
            message.insert(message.end(), page.body, page.body + page.body_len);
        }
        std::printf("Vorbis-Header-Size: %d\n", static_cast<int>(message.size()));
        if (observer)
            observer->encoded(streamId, message.data(), static_cast<uint32_t>(message.size()), sampleCount);
    }

    // libvorbis takes a write of 0 samples as the end of the stream.
    if (sampleCount == 0)
        return;
    // libvorbis provides room for sampleCount samples per channel; they become input only with
    // vorbis_analysis_wrote.
    float** buffer = vorbis_analysis_buffer(&dspState, static_cast<int>(sampleCount));
    std::memcpy(buffer[0], left, sampleCount * sizeof(float));
    std::memcpy(buffer[1], right, sampleCount * sizeof(float));
    vorbis_analysis_wrote(&dspState, static_cast<int>(sampleCount));

    // Blocks come out only when enough samples have gathered, so one call may send no audio
    // message or several.
    while (vorbis_analysis_blockout(&dspState, &block) == 1)
    {
        // No packet is taken here: with bitrate management the finished packets come from
        // vorbis_bitrate_flushpacket.
        vorbis_analysis(&block, nullptr);
        vorbis_bitrate_addblock(&block);
        while (vorbis_bitrate_flushpacket(&dspState, &packet) != 0)
        {
            ogg_stream_packetin(&streamState, &packet);
            // Forces the page out at once instead of waiting for it to fill, trading some page
            // overhead for less delay.
            while (ogg_stream_flush(&streamState, &page) != 0)
            {
                sendPage(streamId, sampleCount);
                if (ogg_page_eos(&page))
                    break;
            }
        }
    }
}
