#pragma once
#include <cstdint>
#include <string>

// An IPv4 peer: dotted text and port, or a numeric address turned into text on demand.
struct PeerAddress
{
    PeerAddress() = default;
    PeerAddress(const std::string& addressText, int portNumber) : address(addressText), port(portNumber) {}

    // The dotted text; an empty one is first filled in from ipv4 (so it reads "0.0.0.0"
    // when nothing was set). Every consumer of the text goes through here.
    const std::string& getAddressText();

    std::string address;
    int port = -1;          // -1 = unset
    uint32_t ipv4 = 0;      // first octet in the highest byte
    bool textDerived = false;
};
