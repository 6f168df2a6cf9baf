/*
 * Exercises Socket against real loopback UDP endpoints. Calls such as connect and send queue
 * commands, and processCommands carries them out on the calling thread; Endpoint then drains what
 * arrived, so the tests see order, destination and loss from the outside. Received datagrams come
 * back through RecordingObserver. Tests that bind take their port from the BoundSocket fixture,
 * which changes a setting shared by all sockets and puts it back afterwards. Other tests cover the
 * registry, the address text, the wake descriptor and sends made at once.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/net/Socket.h"

namespace
{
// A plain loopback UDP endpoint on a free port, standing in for the other side.
class Endpoint
{
public:
    // The zeroed sin_port lets the system pick a free port. The pick is known only after bind, so
    // getsockname must follow it.
    Endpoint()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        socklen_t length = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        port = ntohs(local.sin_port);
    }
    ~Endpoint() { ::close(fd); }

    // Every datagram that arrives within the wait; the wait restarts after each one.
    std::vector<std::string> drain(int waitMs = 300)
    {
        std::vector<std::string> got;
        pollfd p{fd, POLLIN, 0};
        // A timeout gives 0 and an error a negative value, and both end the loop. Even a
        // successful drain therefore lasts one full wait beyond the last datagram, which is why
        // checks for silence pass a shorter wait.
        while (::poll(&p, 1, waitMs) > 0)
        {
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0)
                break;
            got.emplace_back(buffer, size_t(n));
        }
        return got;
    }

    // One call makes one datagram, also for an empty string. The ASSERT leaves this helper only,
    // not the test that called it.
    void sendTo(int toPort, const std::string& bytes)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(uint16_t(toPort));
        ASSERT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  ssize_t(bytes.size()));
    }

    int fd;
    int port;
};

int freePort()
{
    // The probe's destructor closes the port on return, so the caller can bind it or use it as a
    // port where nobody answers.
    Endpoint probe;
    return probe.port;
}

struct Received
{
    std::string data;
    bool terminated;
    std::string address;
    int port;
};

// Copies each datagram while the callback runs. It also reads data[length], one byte past the
// payload, so it relies on the socket keeping a byte there; the receive test expects that byte to
// be zero.
struct RecordingObserver : SocketObserver
{
    std::vector<Received> datagrams;
    void datagramReceived(Socket*, const uint8_t* data, uint32_t length, const std::string& address,
                          int port) override
    {
        datagrams.push_back({std::string(reinterpret_cast<const char*>(data), length), data[length] == 0, address,
                             port});
    }
    void socketEvent() override {}
};

void queue(Socket& socket, const std::string& address, int port, const std::string& bytes)
{
    socket.send(address, port, bytes.data(), uint32_t(bytes.size()));
}

class BoundSocket : public testing::Test
{
protected:
    // The bind port is static and so applies to every Socket in the process. Without the reset in
    // TearDown, later tests would inherit this one.
    void SetUp() override { Socket::setBindPortForTests(freePort()); }
    void TearDown() override { Socket::setBindPortForTests(Socket::lanPort); }
};
}

TEST(Socket, ConnectOvertakesQueuedSends)
{
    Endpoint server;
    Socket socket(Socket::NetworkProtocol::Tcp, nullptr);
    ASSERT_GE(socket.getOsSocket(), 0);
    // Both sends are queued before the connect and name no destination, so they can arrive only if
    // the connect is carried out first. Their own order must survive that.
    queue(socket, "0.0.0.0", 0, "first");
    queue(socket, "", 0, "second");
    socket.connect("127.0.0.1", server.port);
    // The first call empties the whole queue and reports that it did something; the second finds
    // nothing and returns false.
    EXPECT_TRUE(socket.processCommands());
    EXPECT_FALSE(socket.processCommands());
    EXPECT_EQ(socket.getState(), SocketState::Open);
    EXPECT_EQ(socket.getPeer().address, "127.0.0.1");
    EXPECT_EQ(socket.getPeer().port, server.port);
    EXPECT_EQ(server.drain(), (std::vector<std::string>{"first", "second"}));
}

TEST(Socket, SendGoesToTheConnectedPeerUnlessGivenAnAddressAndPort)
{
    Endpoint connected, other;
    Socket socket(Socket::NetworkProtocol::Udp, nullptr);
    socket.connect("127.0.0.1", connected.port);
    // Only "f" has both a usable address and a port. "c" lacks the port, "d" and "e" lack the
    // address, and all of these fall back to the connected peer.
    queue(socket, "0.0.0.0", 0, "a");
    queue(socket, "", 0, "b");
    queue(socket, "127.0.0.1", 0, "c");
    queue(socket, "0.0.0.0", other.port, "d");
    queue(socket, "", other.port, "e");
    queue(socket, "127.0.0.1", other.port, "f");
    socket.processCommands();
    EXPECT_EQ(connected.drain(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(other.drain(), (std::vector<std::string>{"f"}));
    EXPECT_EQ(socket.getState(), SocketState::Open);
}

TEST(Socket, AnyThreadMayQueueWhileOneThreadProcesses)
{
    Endpoint server;
    Socket socket(Socket::NetworkProtocol::Udp, nullptr);
    socket.connect("127.0.0.1", server.port);
    std::atomic<int> queuersDone{0};
    auto queuer = [&] {
        for (int i = 0; i < 50; ++i)
            queue(socket, "", 0, "data");
        ++queuersDone;
    };
    std::thread a(queuer), b(queuer);
    // Processing runs while both threads are still queuing, which is the overlap under test.
    while (queuersDone < 2)
        socket.processCommands();
    a.join();
    b.join();
    // Commands queued after the last pass of the loop may still wait. With both threads joined
    // nothing can be added, so this pass completes the 2 * 50 datagrams.
    socket.processCommands();
    EXPECT_EQ(server.drain().size(), 100u);
}

TEST(Socket, RefusalOfAnEarlierDatagramLeavesTheSocketOpenAndAFailedSendClosesIt)
{
    const int nobody = freePort();
    Socket socket(Socket::NetworkProtocol::Udp, nullptr);
    socket.connect("127.0.0.1", nobody);
    // Send until one reports the refusal of the datagram before it.
    bool refused = false;
    // A connected UDP socket learns of a refusal only on a later call, so the first send cannot
    // show it. With 10 ms between tries the loop gives up after about a second.
    for (int i = 0; i < 100 && !refused; ++i)
    {
        queue(socket, "0.0.0.0", 0, "XOX");
        socket.processCommands();
        // errno must be read directly after processCommands, before another call can change it.
        refused = errno == ECONNREFUSED;
        ASSERT_EQ(socket.getState(), SocketState::Open) << "after send " << i;
        usleep(10000);
    }
    ASSERT_TRUE(refused);
    // No datagram can go to a destination that is no address: that send itself failed.
    queue(socket, "no.such.address", 9, "x");
    socket.processCommands();
    EXPECT_EQ(socket.getState(), SocketState::Closed);
}

TEST_F(BoundSocket, OnlyAFailedNonEmptySendClosesAnOpenSocket)
{
    Socket socket(Socket::NetworkProtocol::Udp, nullptr);
    // Fails the test early if the bind did not work; a socket that is not open could not show
    // which send closes it.
    ASSERT_TRUE(socket.bind("127.0.0.1"));
    // Bound but not connected: a send without a destination fails.
    queue(socket, "0.0.0.0", 0, "");
    socket.processCommands();
    EXPECT_EQ(socket.getState(), SocketState::Open);
    // Same missing destination as before, but with one byte of payload: now the failure counts and
    // the socket closes.
    queue(socket, "0.0.0.0", 0, "x");
    socket.processCommands();
    EXPECT_EQ(socket.getState(), SocketState::Closed);
}

TEST_F(BoundSocket, ReceivesWholeDatagramsUpTo1500BytesOnly)
{
    RecordingObserver observer;
    Socket socket(Socket::NetworkProtocol::Udp, &observer);
    ASSERT_TRUE(socket.bind("127.0.0.1"));
    EXPECT_EQ(socket.getState(), SocketState::Open);
    EXPECT_EQ(socket.getPeer().address, "127.0.0.1");
    const int port = socket.getPeer().port;
    // Nothing has been sent yet, so a receive without any wait must report false.
    EXPECT_FALSE(socket.receive(0));

    Endpoint sender;
    std::string full(1500, 'x');
    // Different first and last bytes show that neither end of the 1500 bytes was lost or shifted.
    full[0] = 'A';
    full[1499] = 'Z';
    sender.sendTo(port, full);
    ASSERT_TRUE(socket.receive(2000000));
    ASSERT_EQ(observer.datagrams.size(), 1u);
    EXPECT_EQ(observer.datagrams[0].data, full);
    EXPECT_TRUE(observer.datagrams[0].terminated);
    EXPECT_EQ(observer.datagrams[0].address, "127.0.0.1");
    EXPECT_EQ(observer.datagrams[0].port, sender.port);

    // Three datagrams wait in order, and each receive call takes one off. The refused ones must be
    // consumed too, or "ok" would not be reached on the third call.
    sender.sendTo(port, std::string(1501, 'y'));
    sender.sendTo(port, "");
    sender.sendTo(port, "ok");
    EXPECT_FALSE(socket.receive(2000000)); // too long: refused, not cut short
    EXPECT_FALSE(socket.receive(2000000)); // empty: not delivered
    EXPECT_TRUE(socket.receive(2000000));
    ASSERT_EQ(observer.datagrams.size(), 2u);
    EXPECT_EQ(observer.datagrams[1].data, "ok");
}

TEST_F(BoundSocket, BindFailsOnAPortInUse)
{
    // The holder keeps its port until the test ends. Setting it here replaces the free port chosen
    // by SetUp, and TearDown still restores the default.
    Endpoint holder;
    Socket::setBindPortForTests(holder.port);
    Socket socket(Socket::NetworkProtocol::Udp, nullptr);
    EXPECT_FALSE(socket.bind("127.0.0.1"));
    EXPECT_EQ(socket.getState(), SocketState::Closed);
}

TEST_F(BoundSocket, ASecondSocketOfOursCannotShareABoundPort)
{
    Socket first(Socket::NetworkProtocol::Udp, nullptr);
    ASSERT_TRUE(first.bind(""));
    Socket second(Socket::NetworkProtocol::Udp, nullptr);
    // Both sockets use the port that SetUp chose once, so the second bind meets the first one's.
    EXPECT_FALSE(second.bind(""));
    EXPECT_EQ(second.getState(), SocketState::Closed);
}

TEST(Socket, DestructionDropsQueuedCommandsUnsentAndLeavesTheRegistry)
{
    Endpoint server;
    Socket* kept = nullptr;
    {
        Socket socket(Socket::NetworkProtocol::Udp, nullptr);
        kept = &socket;
        {
            // The registry is read under its lock. The inner block releases the lock before the
            // socket is used further and destroyed.
            ScopedCriticalSection guard(&SocketRegistryLock);
            EXPECT_EQ(std::count(SocketRegistry.begin(), SocketRegistry.end(), kept), 1);
        }
        socket.connect("127.0.0.1", server.port);
        // Carries out the connect, so that the sends below have an open socket and a destination.
        // Only the missing processCommands keeps them from going out.
        socket.processCommands();
        queue(socket, "", 0, std::string(1000, 'q'));
        queue(socket, "", 0, "never");
    }
    ScopedCriticalSection guard(&SocketRegistryLock);
    // The socket is gone by now, so kept serves as a value to compare and is not dereferenced.
    EXPECT_EQ(std::count(SocketRegistry.begin(), SocketRegistry.end(), kept), 0);
    EXPECT_TRUE(server.drain(100).empty());
}

TEST(PeerAddress, EmptyTextComesFromTheNumericAddress)
{
    PeerAddress unset;
    EXPECT_EQ(unset.getAddressText(), "0.0.0.0");
    EXPECT_TRUE(unset.textDerived);
    PeerAddress numeric;
    // The top byte comes first in the text: C0 is 192, A8 is 168, then 1 and 2.
    numeric.ipv4 = 0xC0A80102;
    EXPECT_EQ(numeric.getAddressText(), "192.168.1.2");
    PeerAddress text("10.0.0.1", 5);
    // A text that is already set wins over the numeric address, even when the two disagree.
    text.ipv4 = 0x7f000001;
    EXPECT_EQ(text.getAddressText(), "10.0.0.1");
}

// Sends queued while nothing carries them out: past the ceiling the oldest give way, the rest
// go out in order, and the queue's readiness shows on the wake descriptor.
TEST(Socket, WaitingSendsHaveACeilingAndWakeThePoller)
{
    Endpoint server;
    Socket socket(Socket::NetworkProtocol::Udp, nullptr);
    ASSERT_GE(socket.getOsSocket(), 0);
    pollfd wake{socket.getWakeDescriptor(), POLLIN, 0};
    EXPECT_EQ(::poll(&wake, 1, 0), 0) << "nothing queued yet";
    // Two more than the ceiling, so sends "0" and "1" are dropped and "2" is the first to arrive.
    // Each send carries a full destination, as this socket is not connected.
    const size_t total = Socket::maxSendSlots + 2;
    for (size_t i = 0; i < total; ++i)
        queue(socket, "127.0.0.1", server.port, std::to_string(i));
    EXPECT_EQ(::poll(&wake, 1, 0), 1);
    EXPECT_EQ(socket.getDroppedSends(), 2u);
    EXPECT_TRUE(socket.processCommands());
    // Readiness must end with the queue, or a poller on this descriptor would keep waking with
    // nothing to do.
    EXPECT_EQ(::poll(&wake, 1, 0), 0) << "carried out: no wake-up left";
    // The receive buffer keeps only the first few hundred: enough to see where they start.
    const std::vector<std::string> got = server.drain();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], "2");
    EXPECT_EQ(got[1], "3");
}

// An encoder's thread sends at once only when that cannot overtake anything: the socket is
// connected and no command waits. Then the network thread is not woken at all.
TEST(Socket, SendAtOnceGoesOutOnTheCallersThreadOnlyWhenNothingWaits)
{
    Endpoint server, other;
    Socket socket(Socket::NetworkProtocol::Udp, nullptr);
    const auto atOnce = [&](const std::string& address, int port, const std::string& bytes) {
        socket.sendAtOnce(address, port, bytes.data(), uint32_t(bytes.size()));
    };
    pollfd wake{socket.getWakeDescriptor(), POLLIN, 0};

    // Not connected yet: it waits behind the connect.
    socket.connect("127.0.0.1", server.port);
    // The connect is still only queued here. Sending now would have no peer, so the data must line
    // up behind it.
    atOnce("0.0.0.0", 0, "before the connect");
    EXPECT_TRUE(server.drain(50).empty());
    EXPECT_TRUE(socket.processCommands());
    EXPECT_EQ(server.drain(), (std::vector<std::string>{"before the connect"}));

    // Open and nothing waiting: out before any processCommands, without a wake-up.
    EXPECT_EQ(::poll(&wake, 1, 0), 0);
    atOnce("0.0.0.0", 0, "a");
    // A full address and port still override the connected peer when sending at once.
    atOnce("127.0.0.1", other.port, "b");
    EXPECT_EQ(::poll(&wake, 1, 0), 0) << "the network thread was woken";
    EXPECT_EQ(server.drain(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(other.drain(), (std::vector<std::string>{"b"}));

    // A queued send waits: the next one queues behind it instead of overtaking it.
    queue(socket, "", 0, "queued");
    // The socket is open, but "queued" still waits, so this must not leave yet; the short drain
    // shows that neither has gone out.
    atOnce("", 0, "after it");
    EXPECT_TRUE(server.drain(50).empty());
    EXPECT_TRUE(socket.processCommands());
    EXPECT_EQ(server.drain(), (std::vector<std::string>{"queued", "after it"}));
}
