#pragma once
#include "engine/core/PLCriticalSection.h"
#include "engine/core/PLThread.h"
#include "engine/core/StreamSource.h"
#include "engine/core/WakeEvent.h"
#include "engine/crypto/AesContext.h"
#include "engine/net/DatagramHeader.h"
#include "engine/net/Packet.h"
#include "engine/net/PeerAddress.h"
#include "engine/net/Socket.h"
#include "engine/service/SessionSettings.h"
#include "engine/session/SessionObserver.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Receiver;
class Sender;

class VideoReceiver;
class VideoReceiverObserver;
class VideoSender;

// What the network thread does when it starts.
enum class SessionRole : int
{
    None = 1,
    Creator = 2,
    Joiner = 3,
};

// The client's stop state.
enum class ClientRunState : int
{
    NotStarted = -1,
    Running = 0,
    StopRequested = 1,
};

// The process-wide session client and, as a PLThread, the network thread of one session:
// it creates or joins the session through the service, connects the server socket,
// registers, pings, and sends and receives the session's datagrams.
//
// getInstance hands out shared handles: a thread that holds one may go on using the
// client while another thread stops it, and the client is destroyed when its own thread
// has ended and the last handle is gone. Hold a handle only as long as it is needed.
class PellimoreClient : public PLThread,
                        public SocketObserver,
                        public PLThreadObserver,
                        public std::enable_shared_from_this<PellimoreClient>
{
public:
    static constexpr uint32_t PingIntervalMs = 1000;
    static constexpr uint32_t RegistrationRepeatMs = 10000;

    // The client, made on first use.
    static std::shared_ptr<PellimoreClient> getInstance();
    // Asks the current client to stop and forgets it; its thread ends on its own.
    static void stopInstance();

    ~PellimoreClient() override;

    PellimoreClient(const PellimoreClient&) = delete;
    PellimoreClient& operator=(const PellimoreClient&) = delete;

    void setObserver(SessionObserver* sessionObserver);

    void createSession(const std::string& userName, const std::string& passwordDigest, int sampleRate,
                       int samplesPerBuffer, int bitDepth, int codec, const std::string& locale,
                       bool publicSession, const std::string& description);
    // sampleRate -1 takes the session's rate; any other rate must match it.
    void joinSession(const std::string& sessionId, int sampleRate = -1);
    void startThreads();

    // The camera's sender, made on first use. Valid while the caller holds its handle on
    // the client.
    VideoSender* getVideoSender();
    // The stream's receiver, made on first use; it is given the current video observer.
    VideoReceiver* getVideoReceiver(uint32_t streamId);
    // Where decoded pictures go (the video wall while it is open); null drops them.
    void setVideoReceiverObserver(VideoReceiverObserver* videoObserver);
    // One decode step on every video receiver, in ascending stream id order; true when any
    // decoded a picture. The VideoThread's pass, made while it holds a handle.
    bool decodeVideoFrames();

    // Made under the lock on first use. Each deletes itself after the client has let it
    // go, once its last worker has ended.
    Sender* getSender();
    Receiver* getReceiver();

    // The LAN exchange: a socket bound to the LAN port while the user has it switched on.
    // False when the port could not be bound; then no LAN socket is open.
    bool openLanSocket();
    void closeLanSocket();
    // The open LAN socket, or null.
    std::shared_ptr<Socket> getLanSocket();

    // Sends one message: fragments of at most 1386 bytes, each behind its header,
    // encrypted for the server when asked, queued on the socket. The caller's data is
    // left as it was.
    void sendData(Socket* socket, const std::string& address, int port, const uint8_t* data, uint32_t length,
                  uint32_t streamId, const char* name, uint16_t flagWord, uint8_t typeCode, bool encrypt);
    // Raw PCM in the clear to the LAN peer learned for the stream; nothing while none is known.
    void sendToLanPeer(uint32_t streamId, const char* name, uint16_t flagWord, const uint8_t* data,
                       uint32_t length);
    void sendPing(Socket* socket);
    void sendRegistration(Socket* socket);
    int32_t getStreamElapsedMs(uint32_t streamId);

    void datagramReceived(Socket* socket, const uint8_t* data, uint32_t length, const std::string& address,
                          int port) override;
    void socketEvent() override;
    void handleDataDatagram(const std::string& address, int port, const uint8_t* header, const uint8_t* payload,
                            uint32_t length, StreamSource source);

    void threadFinished(PLThread* thread) override;

    SessionRole getRole() const { return role.load(); }
    ClientRunState getStopState() const { return stopState.load(); }
    bool isSynchronous() const { return synchronous.load(); }
    uint32_t getLastDataTick() const { return lastDataTick.load(); }
    // Filled by the network thread before it reports the session as started; stable after that.
    const SessionSettings& getSettings() const { return settings; }
    // Where pings, registrations and encoded data go; null until the session is connected.
    Socket* getSendSocket() const { return sendSocket.load(); }

protected:
    void run() override;

private:
    PellimoreClient();

    bool requestSession();
    // The session's block size sets the synchronous mode and the Sender's block size.
    void adoptSessionBlockSize();
    void setupCipher();
    bool lanSenderAllowed(const std::string& address) const;
    // Blocks until a socket is readable, a command is queued on one, the loop is woken
    // (stop, LAN socket opened or closed) or the next ping or registration is due.
    void waitForWork(uint32_t now);

    // Fragments received so far of the message in progress on one stream.
    struct FragmentList
    {
        std::vector<std::unique_ptr<Packet>> packets;
        size_t bytes = 0;
        // Set when the message outgrew its limit: the rest of it is dropped.
        bool discarding = false;
    };

    std::atomic<SessionObserver*> observer{nullptr};
    std::atomic<Socket*> sendSocket{nullptr};
    std::unique_ptr<Socket> serverSocket;
    // Shared so that a poll of the network thread or a send in progress keeps a socket
    // alive that another thread closes meanwhile.
    std::shared_ptr<Socket> lanSocket;
    std::atomic<bool> lanSocketOpen{false};
    std::vector<std::pair<uint32_t, uint32_t>> lanSubnets;
    std::map<uint32_t, PeerAddress> lanPeers;
    std::unique_ptr<VideoSender> videoSender;
    std::map<uint32_t, std::unique_ptr<VideoReceiver>> videoReceivers;
    std::atomic<VideoReceiverObserver*> videoReceiverObserver{nullptr};
    Sender* sender = nullptr;
    Receiver* receiver = nullptr;
    std::map<uint32_t, uint32_t> streamStartTicks;
    std::map<uint32_t, FragmentList> fragments;
    std::atomic<ClientRunState> stopState{ClientRunState::NotStarted};
    SessionSettings settings;
    bool publicSession = false;
    std::string description;
    std::atomic<bool> synchronous{false};
    std::atomic<uint32_t> lastDataTick{0};
    std::atomic<uint32_t> lastSendTick{0};
    std::atomic<uint32_t> pingTick{uint32_t(-1)};
    std::atomic<bool> pingSent{false};
    AesContext cipher{};
    uint8_t ivCopy[16] = {};
    uint32_t sequence = 0;
    std::atomic<SessionRole> role{SessionRole::None};
    std::string userName;
    std::string passwordDigest;
    int sampleRate = 0;
    int samplesPerBuffer = 0;
    // Set under the lock once the session's block size is known: a Sender made later takes it at once.
    bool blockSizeKnown = false;
    int bitDepth = 0;
    std::string locale;
    int codec = 0;
    std::string sessionId;
    PLCriticalSection lock;
    // Wakes the network thread's wait for a stop request or a LAN socket opened or closed.
    WakeEvent loopWake;
    // The network thread's own hold on the client while it runs.
    std::shared_ptr<PellimoreClient> self;
};
