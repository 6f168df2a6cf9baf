#pragma once
#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include "engine/codec/Decoder.h"

// Decodes an Ogg Vorbis stream whose first message holds the header pages (identification,
// then comment and setup in one further page) and whose later messages are whole audio pages.
// Audio that arrives before the headers is dropped.
class VorbisDecoder : public Decoder
{
public:
    explicit VorbisDecoder(DecoderObserver* observer);
    ~VorbisDecoder() override;

    // Before set-up, a message that begins an Ogg stream is taken as the stream's header pages.
    void decode(int32_t sequence, int32_t streamId, const std::string& name, uint8_t flagByte, uint16_t flagWord,
                const uint8_t* data, uint32_t length, StreamSource sourceType) override;
    // Sets the stream up from its header pages; ignored once set up.
    void readHeaders(const PLBuffer& buffer) override;

private:
    void readHeaderPages(const uint8_t* data, uint32_t length);
    bool setupStream();
    // Releases what a failed set-up had initialised.
    void clearStream();
    void appendToSync(const uint8_t* data, uint32_t length);
    void decodePages(int32_t sequence, int32_t streamId, const std::string& name, uint8_t flagByte,
                     uint16_t flagWord, StreamSource sourceType);

    ogg_sync_state syncState{};
    ogg_stream_state streamState{};
    ogg_page page{};
    ogg_packet packet{};
    vorbis_info info{};
    vorbis_comment comment{};
    vorbis_dsp_state dspState{};
    vorbis_block block{};
    bool streamInitialised = false; // Ogg stream, info and comment
    bool setUp = false;             // and the synthesis state and block
};
