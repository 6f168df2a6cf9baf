/*
 * Turns a header into its wire bytes and back, and runs the cipher over a datagram in place.
 * Integers are taken apart and put together byte by byte, so the layout does not depend on the
 * host's byte order. read passes the name through setName, so a received name obeys the same
 * cutting rule as a local one.
 */
#include "engine/net/DatagramHeader.h"

#include "engine/crypto/AesContext.h"

#include <cstring>

namespace
{
void putU16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void putU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint16_t getU16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t getU32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
}

std::string cutUtf8(const char* text, size_t maxBytes)
{
    if (text == nullptr)
        return {};
    size_t length = 0;
    // Looks at no more than maxBytes + 1 bytes, so length ends above maxBytes only when something
    // has to be cut.
    while (length <= maxBytes && text[length] != '\0')
        ++length;
    if (length <= maxBytes)
        return std::string(text, length);
    // text[maxBytes] is the first byte left out: back off while it continues a character.
    size_t cut = maxBytes;
    // With maxBytes 20 and a two-byte character at bytes 19 and 20, text[20] continues it, so cut
    // drops to 19 and the whole character is left out.
    while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text, cut);
}

void DatagramHeader::setName(const char* text)
{
    std::memset(name, 0, sizeof(name));
    const std::string cut = cutUtf8(text, MaxNameBytes);
    std::memcpy(name, cut.data(), cut.size());
}

void DatagramHeader::write(uint8_t* out) const
{
    std::memset(out, 0, Size);
    putU32(out + 0, sequence);
    putU32(out + 4, streamId);
    // Only 20 of the field's 21 bytes are copied; byte 28 keeps the zero from the memset, so the
    // name on the wire ends in a NUL.
    std::memcpy(out + 8, name, MaxNameBytes);
    putU32(out + 32, uint32_t(elapsedMs));
    putU16(out + 36, flagWord);
    out[38] = typeCode;
    out[39] = moreFragments;
    out[40] = 0;
}

DatagramHeader DatagramHeader::read(const uint8_t* in)
{
    DatagramHeader h;
    h.sequence = getU32(in + 0);
    h.streamId = getU32(in + 4);
    // One byte longer than the field and zeroed, so a field that arrives without a NUL still ends
    // as a string.
    char field[NameFieldSize + 1] = {};
    std::memcpy(field, in + 8, NameFieldSize);
    h.setName(field);
    h.elapsedMs = int32_t(getU32(in + 32));
    h.flagWord = getU16(in + 36);
    h.typeCode = in[38];
    h.moreFragments = in[39];
    h.flagByte = in[40];
    return h;
}

void makeCounterBlock(const uint8_t* ivCopy, const uint8_t* sequenceBytes, uint8_t* counterBlock)
{
    std::memcpy(counterBlock, ivCopy, 12);
    std::memcpy(counterBlock + 12, sequenceBytes, 4);
}

void xcryptDatagram(AesContext& cipher, const uint8_t* ivCopy, uint8_t* header, uint8_t* payload,
                    uint32_t payloadLength)
{
    uint8_t counter[16];
    makeCounterBlock(ivCopy, header, counter);
    aesSetCounter(cipher, counter);
    aesCtrXcrypt(cipher, header + 4, uint32_t(DatagramHeader::Size - 4));
    aesSetCounter(cipher, counter);
    aesCtrXcrypt(cipher, payload, payloadLength);
}
