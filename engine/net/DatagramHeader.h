#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct AesContext;

// The header in front of every data datagram of the session and of the LAN exchange.
// On the wire: 44 bytes, multi-byte fields little-endian; the reserved bytes and the
// flag byte are written as zero.
struct DatagramHeader
{
    static constexpr size_t Size = 44;
    // Payload bytes per fragment: 44 + 1386 stays below the 1500-byte receive buffer.
    static constexpr size_t MaxFragmentPayload = 1386;
    static constexpr size_t NameFieldSize = 21;
    static constexpr size_t MaxNameBytes = 20;

    uint32_t sequence = 0;
    uint32_t streamId = 0;
    char name[NameFieldSize] = {};
    int32_t elapsedMs = 0;
    uint16_t flagWord = 0;
    uint8_t typeCode = 0;
    uint8_t moreFragments = 0;
    uint8_t flagByte = 0;

    // Copies at most 20 bytes of the text, cut so that no UTF-8 character is split;
    // null or empty leaves the field all zero.
    void setName(const char* text);

    // Writes the 44 wire bytes.
    void write(uint8_t* out) const;
    // Reads 44 wire bytes. The name is taken up to its NUL (at most 20 bytes, cut at a
    // UTF-8 boundary), whatever a peer put in the field.
    static DatagramHeader read(const uint8_t* in);
};

// Cuts a text to at most maxBytes bytes without splitting a UTF-8 character; stops at a NUL.
std::string cutUtf8(const char* text, size_t maxBytes);

// The counter block of one datagram: the first 12 bytes of the session IV followed by
// the datagram's 4 sequence bytes as they stand in its header.
void makeCounterBlock(const uint8_t* ivCopy, const uint8_t* sequenceBytes, uint8_t* counterBlock);

// Encrypts or decrypts one datagram in place: header bytes 4 to 43 and then the payload,
// each from the datagram's own counter block. Bytes 0 to 3 (the sequence) stay in the clear.
void xcryptDatagram(AesContext& cipher, const uint8_t* ivCopy, uint8_t* header, uint8_t* payload,
                    uint32_t payloadLength);
