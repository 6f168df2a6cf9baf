#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <vector>

#include "engine/core/PLCriticalSection.h"
#include "engine/core/WakeEvent.h"
#include "engine/net/PeerAddress.h"
#include "engine/net/SocketObserver.h"

enum class SocketState
{
    Closed = 0,
    Opening = 1, // a connect or bind is under way
    Open = 2,    // connected or bound
};

enum class SocketCommandKind
{
    Received = -1, // not a command: a datagram that came in
    Connect = 0,
    Send = 2,
};

// One queued command or one received datagram.
struct SocketMessage
{
    SocketCommandKind command = SocketCommandKind::Received;
    PeerAddress peer;                 // destination of a command, sender of a datagram
    std::unique_ptr<uint8_t[]> data;  // a received datagram's copy has a NUL behind it
    uint32_t length = 0;              // without that NUL
};

// One UDP socket of the engine. Any thread may queue a connect or a send; the one thread
// that polls the socket (the network thread) carries them out and receives datagrams for
// the observer. Binding happens at once on the caller's thread.
//
// Sends wait in slots made with the socket, so queueing one (from the audio thread, in a
// synchronous session) copies bytes and allocates nothing; queueing wakes the network
// thread through getWakeDescriptor. A thread that may call the system (an encoder's, not
// the audio thread) sends at once instead, sparing the network thread a wake-up.
class Socket
{
public:
    enum class NetworkProtocol
    {
        Tcp = 0,
        Udp = 1,
    };

    // The port every bind uses; the program never changes it.
    static constexpr int lanPort = 16000;
    // Tests only: two instances on one machine cannot both have the real port.
    static void setBindPortForTests(int port);

    // The protocol argument is ignored: every socket is UDP.
    Socket(NetworkProtocol protocol, SocketObserver* observer);
    virtual ~Socket();

    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Queue a connect at the front: it overtakes every send queued before it.
    void connect(const std::string& address, int port);
    // Queue a private copy of the data at the back. An empty or "0.0.0.0" address or
    // port 0 sends on the connected socket. A burst beyond the slots made ahead gets more;
    // past maxSendSlots the oldest waiting send is dropped.
    void send(const std::string& address, int port, const void* data, uint32_t length);
    // Like send, but carried out on the calling thread while the socket is open and nothing
    // waits in the queue; otherwise queued behind what waits. Not for the audio thread: it
    // calls the system and may wait for a send of the network thread.
    void sendAtOnce(const std::string& address, int port, const void* data, uint32_t length);
    // Binds at once to the address (empty = any) and the LAN port.
    bool bind(const std::string& address);

    // Carries out every queued command; true if at least one ran.
    bool processCommands();
    // Waits up to the time-out for one datagram and hands it to the observer; true if
    // one was delivered.
    bool receive(int timeoutMicroseconds);

    // -1 when the operating system gave no socket: then nothing is queued or sent.
    int getOsSocket() const { return osSocket; }
    // Readable while a command waits: the network thread polls it beside the socket, and
    // clears it with clearWake when its poll found it readable.
    int getWakeDescriptor() const { return commandsQueued.descriptor(); }
    void clearWake() { commandsQueued.drain(); }
    // Sends dropped because maxSendSlots were waiting.
    uint64_t getDroppedSends() const { return droppedSends.load(std::memory_order_relaxed); }
    SocketState getState() const { return state.load(); }
    const PeerAddress& getPeer() const { return peer; }

    // The largest datagram received; longer ones are refused.
    static constexpr uint32_t maxDatagram = 1500;
    // Sends the slots made with the socket hold: a third of a second of 64-frame audio.
    static constexpr size_t sendSlots = 256;
    // Sends that may wait at all (12 MB): a network thread this far behind has stalled.
    static constexpr size_t maxSendSlots = 8192;

private:
    // One waiting send; its room for maxDatagram bytes is made with the socket.
    struct SendSlot
    {
        std::vector<uint8_t> data;
        sockaddr_in to{};
        bool connected = false;     // goes out on the connected socket
        bool addressValid = false;  // to holds a destination
    };

    bool InitSystem();
    void execute(SocketMessage& message);
    void executeSend(const uint8_t* data, uint32_t length, bool connected, bool addressValid, const sockaddr_in& to);
    bool takeSend(SendSlot& into);
    // Doubles the slots, keeping the waiting sends in order. Under queueLock.
    void growSendRing();

    NetworkProtocol protocol = NetworkProtocol::Udp;
    std::atomic<SocketState> state{SocketState::Closed};
    PLCriticalSection queueLock;
    // Held while a command is carried out, by the network thread and by sendAtOnce: a
    // send at once goes out only after every send queued before it.
    std::mutex sendLock;
    // Queued connects; sends wait in the slot ring below. Both under queueLock.
    std::deque<std::unique_ptr<SocketMessage>> commandQueue;
    std::vector<SendSlot> sendRing;
    size_t sendHead = 0;
    size_t sendCount = 0;
    // The send being carried out, copied out of the ring so that the lock is not held.
    SendSlot executing;
    std::atomic<uint64_t> droppedSends{0};
    WakeEvent commandsQueued;
    std::atomic<bool> active{false};
    int osSocket = -1;
    PeerAddress peer;
    SocketObserver* observer;
};

// Every live socket, guarded by SocketRegistryLock (the last lock in the engine's order).
// Never destroyed: a detached network thread may still close its sockets while the process exits.
extern PLCriticalSection& SocketRegistryLock;
extern std::vector<Socket*>& SocketRegistry;
