#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A plain UDP socket on 127.0.0.1 for tests: stands in for the session server or a LAN
// instance, so that a test sees exactly what the client sends and can send it anything.
class UdpPeer
{
public:
    // Binds an ephemeral loopback port, or the given one.
    explicit UdpPeer(int port = 0);
    ~UdpPeer();

    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    int port() const { return boundPort; }

    // Waits up to timeoutMs for one datagram; false on time-out. The sender's port goes to
    // fromPort when given.
    bool receive(std::vector<uint8_t>& datagram, int timeoutMs, int* fromPort = nullptr);
    void sendTo(int port, const std::vector<uint8_t>& datagram);
    void sendTo(int port, const std::string& text);

private:
    int fd = -1;
    int boundPort = 0;
};
