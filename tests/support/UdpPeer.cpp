#include "tests/support/UdpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}
}

UdpPeer::UdpPeer(int port)
{
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
        throw std::runtime_error("UdpPeer: cannot bind a loopback port");
    // Room for the bursts a test provokes; forcing it past the system limit needs root.
    const int bytes = 8 * 1024 * 1024;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes)) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
    // With port 0 the kernel picks a free port at bind, so the real number has to be read back.
    socklen_t size = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    boundPort = ntohs(a.sin_port);
}

UdpPeer::~UdpPeer()
{
    if (fd >= 0)
        ::close(fd);
}

bool UdpPeer::receive(std::vector<uint8_t>& datagram, int timeoutMs, int* fromPort)
{
    pollfd p{fd, POLLIN, 0};
    // A timeout of 0 only checks for a waiting datagram; a negative one waits without limit.
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    // Larger than any UDP payload, so nothing is cut off. An empty datagram still returns true,
    // with an empty vector.
    datagram.resize(65536);
    sockaddr_in from{};
    socklen_t size = sizeof(from);
    const ssize_t n = ::recvfrom(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0)
        return false;
    datagram.resize(size_t(n));
    if (fromPort != nullptr)
        *fromPort = ntohs(from.sin_port);
    return true;
}

void UdpPeer::sendTo(int port, const std::vector<uint8_t>& datagram)
{
    sockaddr_in a = loopback(port);
    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
}

void UdpPeer::sendTo(int port, const std::string& text)
{
    sendTo(port, std::vector<uint8_t>(text.begin(), text.end()));
}
