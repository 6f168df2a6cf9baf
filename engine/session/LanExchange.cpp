/*
 * Opens and closes one UDP socket and answers, under a single lock, which senders are acceptable
 * and where a stream's data should go. Opening takes the snapshot of local subnets that
 * senderAllowed tests against, so before the first open only loopback passes. learnPeer fills the
 * map that findPeer reads together with the socket. Closing leaves subnets and peers in place, so
 * learned peers are still there after a reopen.
 */
#include "engine/session/LanExchange.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace
{
bool parseIpv4(const char* address, uint32_t& ip)
{
    in_addr a{};
    if (address == nullptr || inet_pton(AF_INET, address, &a) != 1)
        return false;
    // Host byte order puts the first octet in the top bits, which the loopback shift and the
    // subnet masks rely on.
    ip = ntohl(a.s_addr);
    return true;
}

std::vector<std::pair<uint32_t, uint32_t>> localSubnets()
{
    std::vector<std::pair<uint32_t, uint32_t>> subnets;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return subnets;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next)
    {
        if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr || i->ifa_addr->sa_family != AF_INET)
            continue;
        const uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        const uint32_t mask = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        // Stored already masked: a last octet of 77 under a mask ending in 192 gives 64, so a
        // sender ending in 100 matches (100 & 192 = 64) and one ending in 130 does not (128).
        subnets.emplace_back(address & mask, mask);
    }
    freeifaddrs(list);
    return subnets;
}
}

bool LanExchange::open()
{
    ScopedCriticalSection guard(&lock);
    if (socket)
        return true;
    subnets = localSubnets();
    auto opened = std::make_shared<Socket>(Socket::NetworkProtocol::Udp, socketObserver);
    // A socket that could not be bound (the port in use) would receive nothing: not kept.
    if (opened->getOsSocket() < 0 || !opened->bind("0.0.0.0"))
        return false;
    socket = std::move(opened);
    socketOpen.store(true);
    return true;
}

void LanExchange::close()
{
    // The socket dies with the last of this hold and those of a poll or send in progress.
    std::shared_ptr<Socket> closing;
    // Declared after closing, so the lock is released before that handle is dropped and a socket
    // destroyed here is destroyed outside the lock.
    ScopedCriticalSection guard(&lock);
    closing = std::move(socket);
    socketOpen.store(false);
}

std::shared_ptr<Socket> LanExchange::getSocket()
{
    ScopedCriticalSection guard(&lock);
    return socket;
}

bool LanExchange::senderAllowed(const std::string& address) const
{
    uint32_t ip = 0;
    if (!parseIpv4(address.c_str(), ip))
        return false;
    if ((ip >> 24) == 127)
        return true;
    ScopedCriticalSection guard(&lock);
    return std::any_of(subnets.begin(), subnets.end(),
                       [ip](const std::pair<uint32_t, uint32_t>& s) { return (ip & s.second) == s.first; });
}

void LanExchange::learnPeer(uint32_t streamId, const std::string& address, int port)
{
    ScopedCriticalSection guard(&lock);
    auto peer = peers.find(streamId);
    if (peer == peers.end() || peer->second.port != port)
        peers[streamId] = PeerAddress(address, port);
}

bool LanExchange::findPeer(uint32_t streamId, std::shared_ptr<Socket>& found, PeerAddress& peer)
{
    ScopedCriticalSection guard(&lock);
    auto it = peers.find(streamId);
    // On false both outputs keep their earlier values.
    if (!socket || it == peers.end())
        return false;
    found = socket;
    peer = it->second;
    return true;
}
