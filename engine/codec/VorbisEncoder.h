#pragma once
#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstdint>
#include <vector>

#include "engine/codec/Encoder.h"

// Ogg Vorbis, two channels, 256 kbit/s average. The first message of a stream holds all header
// pages; every later message is one page holding one audio packet.
class VorbisEncoder : public Encoder
{
public:
    VorbisEncoder(EncoderObserver* observer, int sampleRate);
    ~VorbisEncoder() override;

    void encode(uint32_t streamId, const float* left, const float* right, uint32_t sampleCount) override;

private:
    // Sends the page's header and body bytes as one message.
    void sendPage(uint32_t streamId, uint32_t sampleCount);

    ogg_stream_state streamState{};
    ogg_page page{};
    ogg_packet packet{};
    vorbis_info info{};
    vorbis_comment comment{};
    vorbis_dsp_state dspState{};
    vorbis_block block{};
    bool headersSent = false;
    bool usable = false; // the analysis, block and Ogg stream are set up
    std::vector<uint8_t> message;
};
