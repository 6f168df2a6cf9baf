#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/PLCriticalSection.h"
#include "engine/net/PeerAddress.h"
#include "engine/net/Socket.h"
#include "engine/net/SocketObserver.h"

// The exchange of clear datagrams with other instances on the local network: the socket
// bound to the LAN port while the user has it switched on, which hosts may send to it,
// and the peer learned for each stream.
class LanExchange
{
public:
    // The observer receives the datagrams of every socket opened here.
    explicit LanExchange(SocketObserver* socketObserver) : socketObserver(socketObserver) {}

    // False when the port could not be bound; then no socket is open.
    bool open();
    void close();
    bool isOpen() const { return socketOpen.load(std::memory_order_relaxed); }
    // The open socket, or null. The handle keeps it alive while another thread closes it.
    std::shared_ptr<Socket> getSocket();

    // Only loopback and the directly connected subnets of this machine may send.
    bool senderAllowed(const std::string& address) const;
    // The stream's peer becomes the sender of its latest complete message.
    void learnPeer(uint32_t streamId, const std::string& address, int port);
    // The open socket and the peer learned for the stream; false while either is missing.
    bool findPeer(uint32_t streamId, std::shared_ptr<Socket>& socket, PeerAddress& peer);

private:
    SocketObserver* const socketObserver;
    mutable PLCriticalSection lock;
    std::shared_ptr<Socket> socket;
    std::atomic<bool> socketOpen{false};
    // Address and netmask of every IPv4 interface, taken when the socket opens.
    std::vector<std::pair<uint32_t, uint32_t>> subnets;
    std::map<uint32_t, PeerAddress> peers;
};
