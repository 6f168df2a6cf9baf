/*
 * Turns Ogg Vorbis messages into float samples for the observer. Until set-up succeeds, a message
 * can only supply headers, which build the Ogg stream, the Vorbis info and then the synthesis
 * state, in that order. Later messages run through the same sync state and are taken apart into
 * pages, packets and blocks of samples. The two flags record how far set-up got, and so what has
 * to be released.
 */
#include "engine/codec/VorbisDecoder.h"

#include <cstdio>
#include <cstring>

#include "engine/core/PLBuffer.h"

namespace
{
// An Ogg page that begins a logical stream: capture pattern and the beginning-of-stream flag.
bool beginsOggStream(const uint8_t* data, uint32_t length)
{
    // 27 bytes is the fixed part of an Ogg page header, so testing the length first keeps the
    // reads of bytes 0 to 5 inside the data.
    return length >= 27 && std::memcmp(data, "OggS", 4) == 0 && (data[5] & 0x02) != 0;
}
} // namespace

VorbisDecoder::VorbisDecoder(DecoderObserver* observer) : Decoder(observer)
{
    ogg_sync_init(&syncState);
}

VorbisDecoder::~VorbisDecoder()
{
    // The synthesis state refers to info, so block and synthesis state go first and clearStream
    // releases info after them.
    if (setUp)
    {
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dspState);
    }
    clearStream();
    ogg_sync_clear(&syncState);
}

void VorbisDecoder::appendToSync(const uint8_t* data, uint32_t length)
{
    if (length == 0)
        return;
    // The space belongs to libogg, and the copied bytes count as input only once ogg_sync_wrote
    // has been told their number.
    char* buffer = ogg_sync_buffer(&syncState, static_cast<long>(length));
    if (!buffer)
        return;
    std::memcpy(buffer, data, length);
    ogg_sync_wrote(&syncState, static_cast<long>(length));
}

void VorbisDecoder::readHeaders(const PLBuffer& buffer)
{
    readHeaderPages(buffer.data.get(), buffer.length);
}

void VorbisDecoder::readHeaderPages(const uint8_t* data, uint32_t length)
{
    // A second set-up would initialise states that are in use and lose what they own.
    if (setUp)
        return;
    appendToSync(data, length);
    // Only 1 will do: 0 means no complete page, and a negative result means bytes had to be
    // skipped, so a message with stray bytes before its first page is rejected.
    if (ogg_sync_pageout(&syncState, &page) != 1)
    {
        std::fprintf(stderr, "Input does not appear to be an Ogg bitstream.\n");
        ogg_sync_reset(&syncState);
        return;
    }
    std::printf("TotalSize: %d\n", static_cast<int>(length));
    setUp = setupStream();
    // Back to the uninitialised state, so that a later header message can start set-up afresh.
    if (!setUp)
        clearStream();
    // A header message is whole pages; whatever is left of it is of no use to the next one.
    ogg_sync_reset(&syncState);
    std::printf(setUp ? "Initialize Vorbis header success.\n" : "Could not initialize Vorbis header.\n");
}

bool VorbisDecoder::setupStream()
{
    // The stream takes its serial number from the first page; libogg refuses pages that carry
    // another one.
    ogg_stream_init(&streamState, ogg_page_serialno(&page));
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    streamInitialised = true;

    if (ogg_stream_pagein(&streamState, &page) < 0)
    {
        std::fprintf(stderr, "Error reading first page of Ogg bitstream data.\n");
        return false;
    }
    if (ogg_stream_packetout(&streamState, &packet) != 1)
    {
        std::fprintf(stderr, "Error reading initial header packet.\n");
        return false;
    }
    if (vorbis_synthesis_headerin(&info, &comment, &packet) < 0)
    {
        std::fprintf(stderr, "This Ogg bitstream does not contain Vorbis audio data.\n");
        return false;
    }

    int result;
    // A negative result only reports skipped bytes, so the search goes on until there is a page
    // (1) or the input runs out (0).
    while ((result = ogg_sync_pageout(&syncState, &page)) < 0)
    {
    }
    if (result == 0)
        return false;
    ogg_stream_pagein(&streamState, &page);
    // Comment and setup header, in this order. No further page is fetched here, so both must end
    // in the page just added; otherwise packetout gives 0 and set-up fails.
    for (int i = 0; i < 2; ++i)
    {
        result = ogg_stream_packetout(&streamState, &packet);
        if (result == 0)
            return false;
        if (result < 0 || vorbis_synthesis_headerin(&info, &comment, &packet) < 0)
        {
            std::fprintf(stderr, "Corrupt secondary header.  Exiting.\n");
            return false;
        }
    }

    for (int i = 0; i < comment.comments; ++i)
        std::fprintf(stderr, "%s\n", comment.user_comments[i]);
    std::printf("\nBitstream is %d channel, %ldHz\n", info.channels, info.rate);
    std::printf("Encoded by: %s\n\n", comment.vendor);

    // Needs info filled from all three headers, and keeps a pointer to it: info must stay in place
    // as long as the synthesis state lives.
    if (vorbis_synthesis_init(&dspState, &info) != 0)
        return false;
    vorbis_block_init(&dspState, &block);
    return true;
}

void VorbisDecoder::clearStream()
{
    // Both a failed set-up and the destructor come here; the flag keeps the second call from
    // releasing the same states again.
    if (!streamInitialised)
        return;
    ogg_stream_clear(&streamState);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    streamInitialised = false;
}

void VorbisDecoder::decode(int32_t sequence, int32_t streamId, const std::string& name, uint8_t flagByte,
                           uint16_t flagWord, const uint8_t* data, uint32_t length, StreamSource sourceType)
{
    if (!setUp)
    {
        // The first message of a stream holds exactly its header pages; audio before it is
        // of no use without them.
        if (beginsOggStream(data, length))
            readHeaderPages(data, length);
        return;
    }
    appendToSync(data, length);
    decodePages(sequence, streamId, name, flagByte, flagWord, sourceType);
    // Messages are whole pages: a remainder is what is left of a damaged message and would
    // only spoil the next one.
    ogg_sync_reset(&syncState);
}

void VorbisDecoder::decodePages(int32_t sequence, int32_t streamId, const std::string& name, uint8_t flagByte,
                                uint16_t flagWord, StreamSource sourceType)
{
    for (;;)
    {
        // 1 is a page, 0 means the message is used up, and a negative result means bytes were
        // skipped before the next page.
        const int pageResult = ogg_sync_pageout(&syncState, &page);
        if (pageResult == 0)
            return;
        if (pageResult < 0)
        {
            std::fprintf(stderr, "Corrupt or missing data in bitstream; continuing...\n");
            continue;
        }
        ogg_stream_pagein(&streamState, &page);
        int packetResult;
        // One page may complete several packets or none. A packet continued on the next page waits
        // in streamState, which the sync reset after each message does not touch.
        while ((packetResult = ogg_stream_packetout(&streamState, &packet)) != 0)
        {
            if (packetResult < 0)
                continue; // a gap before this packet: libvorbis picks up after it
            // A packet that cannot be decoded adds no block, and the loop below then finds no new
            // samples. The first audio packet gives none either, since Vorbis output is the
            // overlap of two successive blocks.
            if (vorbis_synthesis(&block, &packet) == 0)
                vorbis_synthesis_blockin(&dspState, &block);
            float** pcm;
            int samples;
            // pcm points into storage owned by libvorbis, so the observer has to use or copy the
            // samples during its call.
            while ((samples = vorbis_synthesis_pcmout(&dspState, &pcm)) > 0)
            {
                // A mono stream plays on both sides; a missing channel is never read.
                const float* right = info.channels >= 2 ? pcm[1] : pcm[0];
                if (observer)
                    observer->decoded(sequence, streamId, name, flagByte, flagWord, pcm[0], right, samples,
                                      sourceType);
                // Consumes the samples even without an observer; otherwise pcmout would report the
                // same ones again and the loop would not end.
                vorbis_synthesis_read(&dspState, samples);
            }
        }
    }
}
