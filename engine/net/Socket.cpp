/*
 * Moves datagrams between the engine's threads and the operating system. connect and send store
 * work under queueLock and raise the wake event; processCommands takes it out one command at a
 * time and carries it out under sendLock, which sendAtOnce takes too when it goes past the queue.
 * Where both locks are needed, sendLock comes first. receive reads one datagram and calls the
 * observer on the same thread. A failed bind, connect or send only changes state: the system
 * socket itself stays open until the destructor.
 */
#include "engine/net/Socket.h"

#include "engine/core/LatencyProbe.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

PLCriticalSection& SocketRegistryLock = *new PLCriticalSection;
std::vector<Socket*>& SocketRegistry = *new std::vector<Socket*>;

namespace
{
std::atomic<int> bindPort{Socket::lanPort};

// An empty text means any address; false for text that is no dotted IPv4 address.
bool toSocketAddress(const std::string& text, int port, sockaddr_in& out)
{
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(uint16_t(port));
    if (text.empty())
    {
        out.sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return inet_pton(AF_INET, text.c_str(), &out.sin_addr) == 1;
}

bool sendsOnConnectedSocket(const std::string& address, int port)
{
    return address.empty() || address == "0.0.0.0" || port == 0;
}
}

void Socket::setBindPortForTests(int port)
{
    bindPort = port;
}

Socket::Socket(NetworkProtocol, SocketObserver* socketObserver) : sendRing(sendSlots), observer(socketObserver)
{
    for (SendSlot& slot : sendRing)
        slot.data.reserve(maxDatagram);
    // takeSend swaps this buffer into the ring, so it needs the same room as a slot; without it,
    // that slot's next send would have to allocate.
    executing.data.reserve(maxDatagram);
    InitSystem();
    ScopedCriticalSection registryGuard(&SocketRegistryLock);
    SocketRegistry.push_back(this);
}

bool Socket::InitSystem()
{
    std::printf("InitSystem(); - %p\n", static_cast<void*>(this));
    active = true;
    if (protocol == NetworkProtocol::Udp)
        osSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    else
        osSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    // The object still exists and is registered without a system socket; connect, send, sendAtOnce
    // and receive test osSocket first and then do nothing.
    if (osSocket < 0)
    {
        osSocket = -1;
        return false;
    }
    const int on = 1;
    setsockopt(osSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return true;
}

Socket::~Socket()
{
    active = false;
    if (osSocket >= 0)
    {
        ::shutdown(osSocket, SHUT_RDWR);
        ::close(osSocket);
        osSocket = -1;
        state = SocketState::Closed;
    }
    {
        // The pointer leaves the list before the members are destroyed, so a walk of the list
        // under its lock never meets a socket whose members are gone.
        ScopedCriticalSection registryGuard(&SocketRegistryLock);
        SocketRegistry.erase(std::remove(SocketRegistry.begin(), SocketRegistry.end(), this), SocketRegistry.end());
    }
    // Commands still queued are dropped unsent with the queue.
}

void Socket::connect(const std::string& address, int port)
{
    if (osSocket < 0)
        return;
    auto message = std::make_unique<SocketMessage>();
    message->command = SocketCommandKind::Connect;
    message->peer = PeerAddress(address, port);
    {
        ScopedCriticalSection guard(&queueLock);
        // Of two waiting connects, the one queued later therefore runs first.
        commandQueue.push_front(std::move(message));
    }
    commandsQueued.signal();
}

void Socket::send(const std::string& address, int port, const void* data, uint32_t length)
{
    if (osSocket < 0)
        return;
    {
        ScopedCriticalSection guard(&queueLock);
        // Growth is tried before anything is dropped: 256 slots can double five times to reach
        // 8192, and only a full ring of that size loses a send.
        if (sendCount == sendRing.size() && sendRing.size() < maxSendSlots)
            growSendRing();
        if (sendCount == sendRing.size())
        {
            // Stepping over the oldest send frees the very slot the new one is written to: with
            // 8192 slots and sendHead 5, the head becomes 6, the count 8191, and (6 + 8191) % 8192
            // is 5 again.
            sendHead = (sendHead + 1) % sendRing.size();
            --sendCount;
            droppedSends.fetch_add(1, std::memory_order_relaxed);
        }
        SendSlot& slot = sendRing[(sendHead + sendCount) % sendRing.size()];
        const auto* bytes = static_cast<const uint8_t*>(data);
        // assign reuses the room the slot already has, so up to maxDatagram bytes are copied
        // without allocating.
        slot.data.assign(bytes, bytes + (length > 0 ? length : 0));
        slot.connected = sendsOnConnectedSocket(address, port);
        // The address is converted here, on the queueing thread. For a connected send slot.to
        // keeps whatever an earlier send left in it, which executeSend does not read.
        slot.addressValid = slot.connected || toSocketAddress(address, port, slot.to);
        ++sendCount;
    }
    commandsQueued.signal();
}

void Socket::sendAtOnce(const std::string& address, int port, const void* data, uint32_t length)
{
    if (osSocket < 0)
        return;
    {
        // Held from the look at the queue until the send is done, so processCommands cannot take a
        // command and send it in between.
        std::lock_guard<std::mutex> sending(sendLock);
        bool waiting;
        {
            ScopedCriticalSection guard(&queueLock);
            waiting = !commandQueue.empty() || sendCount > 0;
        }
        if (!waiting && state == SocketState::Open)
        {
            const bool connected = sendsOnConnectedSocket(address, port);
            sockaddr_in to{};
            const bool addressValid = connected || toSocketAddress(address, port, to);
            executeSend(static_cast<const uint8_t*>(data), length, connected, addressValid, to);
            return;
        }
    }
    // Reached with sendLock released, when something waits or the state is not Open; the data then
    // takes its turn behind the waiting sends.
    send(address, port, data, length);
}

void Socket::growSendRing()
{
    // Brings the oldest send to index 0, because added slots must follow the newest. In a full
    // ring of 256 with sendHead 200 the order runs 200 to 255, then 0 to 199; growing without the
    // turn would put empty slots in the middle of it.
    std::rotate(sendRing.begin(), sendRing.begin() + static_cast<std::ptrdiff_t>(sendHead), sendRing.end());
    sendHead = 0;
    const size_t grown = std::min(sendRing.size() * 2, maxSendSlots);
    sendRing.resize(grown);
    // The ring is full when it grows, so sendCount is the old size and this reaches just the new
    // slots.
    for (size_t i = sendCount; i < grown; ++i)
        sendRing[i].data.reserve(maxDatagram);
}

bool Socket::takeSend(SendSlot& into)
{
    ScopedCriticalSection guard(&queueLock);
    if (sendCount == 0)
        return false;
    SendSlot& slot = sendRing[sendHead];
    // Swapping keeps both buffers' room: nothing is allocated or freed.
    into.data.swap(slot.data);
    into.to = slot.to;
    into.connected = slot.connected;
    into.addressValid = slot.addressValid;
    sendHead = (sendHead + 1) % sendRing.size();
    --sendCount;
    return true;
}

bool Socket::processCommands()
{
    // Cleared before the queue is read: a command queued from here on wakes the next wait.
    commandsQueued.clear();
    bool ranAny = false;
    for (;;)
    {
        // Taken before a command leaves the queue and held until it has been carried out, so
        // sendAtOnce sees it either still waiting or finished, never halfway. Releasing it on each
        // turn gives other threads a chance between commands.
        std::lock_guard<std::mutex> sending(sendLock);
        // Connects go first: a connect overtakes every send queued before it.
        std::unique_ptr<SocketMessage> message;
        {
            ScopedCriticalSection guard(&queueLock);
            // Checked afresh on each turn, so a connect queued while sends are being worked off
            // goes before the rest of them.
            if (!commandQueue.empty())
            {
                message = std::move(commandQueue.front());
                commandQueue.pop_front();
            }
        }
        // The operating system is called without the queue lock.
        if (message)
            execute(*message);
        else if (takeSend(executing))
            executeSend(executing.data.data(), uint32_t(executing.data.size()), executing.connected,
                        executing.addressValid, executing.to);
        else
            return ranAny;
        ranAny = true;
    }
}

void Socket::execute(SocketMessage& message)
{
    if (message.command == SocketCommandKind::Connect)
    {
        if (osSocket < 0)
            return;
        state = SocketState::Opening;
        sockaddr_in to;
        const std::string& text = message.peer.getAddressText();
        // On a UDP socket ::connect exchanges nothing with the other side: it sets the default
        // destination and limits reception to that peer. Open therefore does not show that anyone
        // is listening.
        if (toSocketAddress(text, message.peer.port, to)
            && ::connect(osSocket, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
        {
            // Changed only on success, so after a failed connect peer still names the earlier
            // address.
            peer = message.peer;
            state = SocketState::Open;
        }
        else
        {
            state = SocketState::Closed;
        }
    }
}

void Socket::executeSend(const uint8_t* data, uint32_t length, bool connected, bool addressValid,
                         const sockaddr_in& to)
{
    ssize_t sent = -1;
    // An ICMP "port unreachable" from an earlier datagram comes back as ECONNREFUSED on a
    // later send of a connected socket: that datagram was not the failure. Only errno of
    // this send's own call counts, never one left over from before.
    bool earlierRefusal = false;
    if (connected)
    {
        sent = ::send(osSocket, data, length, MSG_NOSIGNAL);
        earlierRefusal = sent < 0 && errno == ECONNREFUSED;
    }
    else if (addressValid)
    {
        sent = ::sendto(osSocket, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        earlierRefusal = sent < 0 && errno == ECONNREFUSED;
    }
    // A zero-length datagram reports 0 bytes sent without having failed, hence the length test. An
    // address that could not be converted leaves sent at -1 and counts as a failure here. Once the
    // state is Closed, sendAtOnce queues instead of sending directly.
    if (sent <= 0 && length > 0 && !earlierRefusal && state == SocketState::Open)
        state = SocketState::Closed;
    // A data datagram carries its sequence number in the clear, in its first four bytes.
    if (sent > 0 && length >= 44)
    {
        const uint8_t* d = data;
        // Put together low byte first, as DatagramHeader::write lays it down: the bytes 1, 2, 0, 0
        // give 513.
        LatencyProbe::mark(LatencyProbe::OnWire, uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16
                                                     | uint32_t(d[3]) << 24);
    }
}

bool Socket::receive(int timeoutMicroseconds)
{
    if (osSocket < 0)
        return false;
    const int timeout = std::max(timeoutMicroseconds, 0);
    // Without a time-out the read itself tells whether a datagram waits: one system call, not two.
    if (timeout > 0)
    {
        pollfd readable{osSocket, POLLIN, 0};
        // Splits the time into whole seconds and nanoseconds: 1500000 microseconds become 1 s and
        // 500000000 ns.
        const timespec wait{timeout / 1000000, long(timeout % 1000000) * 1000L};
        // Zero means the time ran out and a negative value an error, such as an interrupting
        // signal; both count as nothing delivered.
        if (::ppoll(&readable, 1, &wait, nullptr) <= 0)
            return false;
    }
    if (!active)
        return false;

    uint8_t buffer[maxDatagram] = {};
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC reports the datagram's real length, so a longer one is seen and refused
    // instead of being delivered cut short.
    const ssize_t received = ::recvfrom(osSocket, buffer, sizeof buffer, MSG_TRUNC | MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&from), &fromLength);
    // Nothing waiting gives -1. An empty or overlong datagram has been taken off the socket by
    // now, so it is gone although false is returned.
    if (received <= 0 || size_t(received) > sizeof buffer)
        return false;

    SocketMessage message;
    message.peer.ipv4 = ntohl(from.sin_addr.s_addr);
    message.peer.port = ntohs(from.sin_port);
    message.length = uint32_t(received);
    // make_unique zeroes the array, so the extra byte is the NUL behind the data.
    message.data = std::make_unique<uint8_t[]>(message.length + 1);
    std::memcpy(message.data.get(), buffer, message.length);
    // The data belongs to message and is freed when this method returns, so an observer has to
    // copy what it wants to keep.
    if (observer != nullptr)
        observer->datagramReceived(this, message.data.get(), message.length, message.peer.getAddressText(),
                                   message.peer.port);
    return true;
}

bool Socket::bind(const std::string& address)
{
    const int port = bindPort;
    std::printf("PORT: %d\n", port);
    state = SocketState::Opening;
    std::printf("Binding socket %d\n", osSocket);
    sockaddr_in local;
    // A bound port is this socket's alone: with address reuse on, a second instance would
    // share it silently and take part of its datagrams.
    const int off = 0;
    // InitSystem switched reuse on, and the option must change before ::bind to have an effect on
    // it.
    if (osSocket >= 0)
        setsockopt(osSocket, SOL_SOCKET, SO_REUSEADDR, &off, sizeof off);
    // The order matters: local holds nothing until toSocketAddress has filled it, and ::bind is
    // reached only after that succeeded.
    if (osSocket < 0 || !toSocketAddress(address, port, local)
        || ::bind(osSocket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
    {
        state = SocketState::Closed;
        return false;
    }
    // After a bind peer holds the local address and port, until a successful connect replaces
    // them.
    peer = PeerAddress(address, port);
    state = SocketState::Open;
    return true;
}
