#pragma once
#include "engine/core/PLCriticalSection.h"
#include "engine/core/PLThread.h"
#include "engine/core/StreamSource.h"
#include "engine/core/WakeEvent.h"
#include "engine/net/Socket.h"
#include "engine/service/SessionSettings.h"
#include "engine/session/ClientRunState.h"
#include "engine/session/LanExchange.h"
#include "engine/session/SessionLink.h"
#include "engine/session/SessionObserver.h"
#include "engine/session/SessionRequest.h"
#include "engine/session/SessionRole.h"
#include "engine/session/VideoRegistry.h"
#include "engine/video/VideoDecodingSession.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class Receiver;
class Sender;

class VideoReceiver;
class VideoReceiverObserver;
class VideoSender;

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
                        public VideoDecodingSession,
                        public std::enable_shared_from_this<PellimoreClient>
{
public:
    static constexpr uint32_t PingIntervalMs = 1000;
    static constexpr uint32_t RegistrationRepeatMs = 10000;
    // Drop counts go to the diagnostic output at most this often, and only when they grew.
    static constexpr uint32_t DropReportIntervalMs = 1000;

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
    // Null while the ceiling on video streams holds a new stream back.
    VideoReceiver* getVideoReceiver(uint32_t streamId);
    // Where decoded pictures go (the video wall while it is open); null drops them.
    void setVideoReceiverObserver(VideoReceiverObserver* videoObserver);
    // One decode step on every video receiver, in ascending stream id order; true when any
    // decoded a picture. The VideoThread's pass, made while it holds a handle.
    bool decodeVideoFrames() override;
    bool isSessionThreadRunning() const override { return isRunning(); }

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
    // Network thread: hands on (or drops) the messages that reassembly held back for a gap in
    // their sender's numbers once they have waited long enough. With drained false, datagrams
    // still wait to be read (and may be the missing ones): only a much longer wait ends then.
    void releaseHeldMessages(bool drained = true);
    // Received messages dropped because their stream id is one of the local channels'.
    uint64_t getLocalChannelIdDropCount() const { return localIdDrops.load(std::memory_order_relaxed); }

    void threadFinished(PLThread* thread) override;

    SessionRole getRole() const { return role.load(); }
    ClientRunState getStopState() const { return link->getStopState(); }
    bool isSynchronous() const { return link->isSynchronous(); }
    uint32_t getLastDataTick() const { return lastDataTick.load(); }
    // Filled by the network thread before it reports the session as started; stable after that.
    const SessionSettings& getSettings() const { return link->getSettings(); }
    // Where pings, registrations and encoded data go; null until the session is connected.
    Socket* getSendSocket() const { return link->getDatagrams().getSendSocket(); }
    // What the objects this client makes share with it.
    std::shared_ptr<SessionLink> getSessionLink() const { return link; }

protected:
    void run() override;

private:
    PellimoreClient();

    bool requestSession();
    // The session's block size sets the synchronous mode and the Sender's block size.
    void adoptSessionBlockSize();
    void setupCipher();
    void reportDrops(uint32_t now);
    // Hands every message that reassembly let go to its consumer.
    void dispatchMessages();
    void dispatch(const ReassembledMessage& message, StreamSource source);
    // Blocks until a socket is readable, a command is queued on one, the loop is woken
    // (stop, LAN socket opened or closed) or the next ping or registration is due.
    void waitForWork(uint32_t now);

    std::atomic<SessionObserver*> observer{nullptr};
    // Shared with the datagram link, which sends through it while the session lasts.
    std::shared_ptr<Socket> serverSocket;
    const std::shared_ptr<SessionLink> link = std::make_shared<SessionLink>();
    LanExchange lan{this};
    VideoRegistry videos;
    std::unique_ptr<VideoSender> videoSender;
    Sender* sender = nullptr;
    Receiver* receiver = nullptr;
    std::atomic<uint32_t> lastDataTick{0};
    std::atomic<uint32_t> pingTick{uint32_t(-1)};
    std::atomic<bool> pingSent{false};
    // Something besides a ping's answer came from the server (a keep-alive, a member's data):
    // it has the registration. Until then the registration goes again with every ping, since
    // a lost one would otherwise keep the member out for as long as it sends data.
    std::atomic<bool> serverHeard{false};
    std::atomic<uint64_t> localIdDrops{0};
    uint32_t lastDropReportTick = 0;
    uint64_t reportedDrops = 0;
    std::atomic<SessionRole> role{SessionRole::None};
    // The create or join request's parameters.
    SessionRequest::Parameters request;
    // Set under the lock once the session's block size is known: a Sender made later takes it at once.
    bool blockSizeKnown = false;
    PLCriticalSection lock;
    // The network thread's own hold on the client while it runs.
    std::shared_ptr<PellimoreClient> self;
};
