#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One data datagram's fields as they stand on the wire.
struct WireDatagram
{
    uint32_t sequence = 0;
    uint32_t streamId = 0;
    std::string name;
    int32_t elapsedMs = 0;
    uint16_t flagWord = 0;
    uint8_t typeCode = 0;
    uint8_t moreFragments = 0;
    uint8_t flagByte = 0;
    std::vector<uint8_t> nameField; // the 21 name bytes and 3 reserved bytes as sent
    std::vector<uint8_t> payload;
};

// Encodes and decodes the session's datagrams as a peer or the server sees them, written
// from the byte layout (not through the engine's header code), with a known key, IV and
// session password; replyJson hands them to the client as the service would.
class TestDatagramCodec
{
public:
    TestDatagramCodec();

    std::string keyBase64() const;
    std::string ivBase64() const;
    const std::string& password() const { return sessionPassword; }

    // A create or join reply naming a session server at 127.0.0.1:port.
    std::string replyJson(int port, int sampleRate = 48000, int samplesPerBuffer = 128) const;

    // Parses a data datagram, decrypting it when it came from or goes to the server.
    WireDatagram decode(const std::vector<uint8_t>& datagram, bool encrypted) const;
    // Builds a data datagram; the reserved bytes and the flag byte are zero.
    std::vector<uint8_t> encode(const WireDatagram& d, bool encrypt) const;

private:
    void xcrypt(std::vector<uint8_t>& datagram) const;

    uint8_t key[32];
    uint8_t iv[16];
    std::string sessionPassword = "PW-TEST-0123";
};
