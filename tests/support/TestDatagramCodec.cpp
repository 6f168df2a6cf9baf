/*
 * Builds and parses datagrams with a 44-byte header followed by the payload, little-endian
 * throughout. encode() fills in the clear fields and encrypts last; decode() decrypts a copy first
 * and then reads the fields. Both go through xcrypt(), which serves either direction because
 * counter mode is its own inverse. The key and IV are fixed patterns set in the constructor, and
 * replyJson() passes them on as Base64.
 */
#include "tests/support/TestDatagramCodec.h"

#include "engine/crypto/AesContext.h"

#include <algorithm>
#include <cstring>

namespace
{
std::string base64(const uint8_t* data, size_t n)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each three bytes give four characters, with '=' for the missing ones: the 32-byte key
    // becomes 44 characters ending in one '=', the 16-byte IV 24 ending in two.
    for (size_t i = 0; i < n; i += 3)
    {
        uint32_t v = uint32_t(data[i]) << 16;
        if (i + 1 < n)
            v |= uint32_t(data[i + 1]) << 8;
        if (i + 2 < n)
            v |= data[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < n ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < n ? alphabet[v & 63] : '=';
    }
    return out;
}

// Assembling the value byte by byte makes it independent of the host's byte order and of
// alignment.
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
}

TestDatagramCodec::TestDatagramCodec()
{
    for (int i = 0; i < 32; ++i)
        key[i] = uint8_t(0x30 + 3 * i);
    for (int i = 0; i < 16; ++i)
        iv[i] = uint8_t(0xA0 + i);
}

std::string TestDatagramCodec::keyBase64() const
{
    return base64(key, sizeof(key));
}

std::string TestDatagramCodec::ivBase64() const
{
    return base64(iv, sizeof(iv));
}

std::string TestDatagramCodec::replyJson(int port, int sampleRate, int samplesPerBuffer) const
{
    return "{\"version\":\"0.9.1\",\"username\":\"alice\",\"ip\":\"127.0.0.1\",\"port\":" + std::to_string(port)
        + ",\"sessionId\":\"ABC123\",\"sessionPw\":\"" + sessionPassword + "\",\"codec\":105,\"sampleRate\":"
        + std::to_string(sampleRate) + ",\"samplesPerBuffer\":" + std::to_string(samplesPerBuffer)
        + ",\"bitDepth\":24,\"message\":\"ok\",\"aesKey\":\"" + keyBase64() + "\",\"aesIv\":\"" + ivBase64() + "\"}";
}

void TestDatagramCodec::xcrypt(std::vector<uint8_t>& datagram) const
{
    // Counter block: IV bytes 0-11 and the clear sequence bytes; the header from byte 4
    // and the payload each start from it.
    uint8_t counter[16];
    std::memcpy(counter, iv, 12);
    // These four bytes stay unencrypted, so the receiver can build the same counter before it
    // decrypts anything.
    std::memcpy(counter + 12, datagram.data(), 4);
    AesContext aes;
    aesExpandKey(aes, key);
    aesSetCounter(aes, counter);
    aesCtrXcrypt(aes, datagram.data() + 4, 40);
    // The 40 header bytes end halfway through a 16-byte block; without this reset the payload
    // would carry on from there. The datagram must have at least 44 bytes, or the unsigned length
    // below wraps.
    aesSetCounter(aes, counter);
    aesCtrXcrypt(aes, datagram.data() + 44, uint32_t(datagram.size() - 44));
}

WireDatagram TestDatagramCodec::decode(const std::vector<uint8_t>& datagram, bool encrypted) const
{
    std::vector<uint8_t> d = datagram;
    if (encrypted)
        xcrypt(d);
    WireDatagram w;
    w.sequence = le32(&d[0]);
    w.streamId = le32(&d[4]);
    w.nameField.assign(d.begin() + 8, d.begin() + 32);
    // The limit of 21 ends a name that fills its field without a zero byte.
    w.name = std::string(reinterpret_cast<const char*>(&d[8]), strnlen(reinterpret_cast<const char*>(&d[8]), 21));
    w.elapsedMs = int32_t(le32(&d[32]));
    w.flagWord = uint16_t(d[36] | d[37] << 8);
    w.typeCode = d[38];
    w.moreFragments = d[39];
    w.flagByte = d[40];
    w.payload.assign(d.begin() + 44, d.end());
    return w;
}

std::vector<uint8_t> TestDatagramCodec::encode(const WireDatagram& w, bool encrypt) const
{
    std::vector<uint8_t> d(44 + w.payload.size(), 0);
    put32(&d[0], w.sequence);
    put32(&d[4], w.streamId);
    // A longer name is cut to 21 bytes, and a shorter one is followed by the zeros the vector
    // started with. nameField is not used.
    std::memcpy(&d[8], w.name.data(), std::min<size_t>(w.name.size(), 21));
    put32(&d[32], uint32_t(w.elapsedMs));
    d[36] = uint8_t(w.flagWord);
    d[37] = uint8_t(w.flagWord >> 8);
    d[38] = w.typeCode;
    d[39] = w.moreFragments;
    std::copy(w.payload.begin(), w.payload.end(), d.begin() + 44);
    // The sequence must already be in place, as it is part of the counter.
    if (encrypt)
        xcrypt(d);
    return d;
}
