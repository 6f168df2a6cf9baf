#include "engine/session/PellimoreClient.h"

#include "engine/crypto/Base64.h"
#include "engine/service/RestClient.h"
#include "engine/session/Receiver.h"
#include "engine/session/Sender.h"
#include "engine/video/VideoReceiver.h"
#include "engine/video/VideoSender.h"
#include "engine/video/VideoThread.h"
#include "platform/Platform.h"

#include <algorithm>
#include <mutex>
#include <poll.h>

namespace
{
// The singleton; making it on first use and handing it out are serialised by one lock,
// so two threads never make two clients and no handle is read while it is replaced.
std::mutex instanceMutex;
// Never destroyed: detached engine threads may still ask for it while the process exits.
std::shared_ptr<PellimoreClient>& instance = *new std::shared_ptr<PellimoreClient>;

// Error codes reported through SessionObserver::errorOccurred.
constexpr int CreateFailed = 1;
constexpr int SampleRateMismatch = 3;
constexpr int JoinFailed = 4;

// A reply is used only when everything the session relies on is there and in range.
bool replyIsSound(const SessionSettings& s)
{
    return !s.ip.empty() && s.port != 0 && s.sampleRate > 0 && s.samplesPerBuffer > 0
        && base64Decode(s.aesKey).size() == 32 && base64Decode(s.aesIv).size() == 16;
}
}

std::shared_ptr<PellimoreClient> PellimoreClient::getInstance()
{
    std::lock_guard<std::mutex> guard(instanceMutex);
    if (!instance)
        instance = std::shared_ptr<PellimoreClient>(new PellimoreClient());
    return instance;
}

void PellimoreClient::stopInstance()
{
    std::shared_ptr<PellimoreClient> stopping;
    {
        std::lock_guard<std::mutex> guard(instanceMutex);
        stopping = std::move(instance);
    }
    if (stopping)
    {
        stopping->stopState.store(ClientRunState::StopRequested);
        stopping->loopWake.signal();
    }
    // A client whose thread does not run is freed here with the last handle.
}

PellimoreClient::PellimoreClient() : PLThread(this)
{
}

PellimoreClient::~PellimoreClient()
{
    sendSocket.store(nullptr);
    serverSocket.reset();
    // Each deletes itself once its last worker has ended.
    if (sender != nullptr)
        sender->stopAll();
    sender = nullptr;
    if (receiver != nullptr)
        receiver->stopAll();
    receiver = nullptr;
    // No thread can be in them now: the camera thread and the VideoThread reach them only
    // while they hold a handle on the client.
    videoSender.reset();
    videoReceivers.clear();
    if (SessionObserver* o = observer.load())
        o->resetVideo();
    closeLanSocket();
}

void PellimoreClient::setObserver(SessionObserver* sessionObserver)
{
    observer.store(sessionObserver);
}

void PellimoreClient::createSession(const std::string& name, const std::string& digest, int rate,
                                    int blockSize, int depth, int codecType, const std::string& localeCode,
                                    bool isPublic, const std::string& text)
{
    userName = name;
    passwordDigest = digest;
    sampleRate = rate;
    samplesPerBuffer = blockSize;
    bitDepth = depth;
    codec = codecType;
    locale = localeCode;
    publicSession = isPublic;
    description = text;
    role.store(SessionRole::Creator);
    startThreads();
}

void PellimoreClient::joinSession(const std::string& id, int rate)
{
    sessionId = id;
    samplesPerBuffer = 256;
    sampleRate = rate;
    role.store(SessionRole::Joiner);
    startThreads();
}

void PellimoreClient::startThreads()
{
    if (isRunning())
        return;
    // The thread holds the client until its end step has run.
    self = shared_from_this();
    if (!start())
        self.reset();
    VideoThread::getInstance()->start(shared_from_this());
}

Sender* PellimoreClient::getSender()
{
    Sender* made = nullptr;
    int blockSize = -1;
    {
        ScopedCriticalSection guard(&lock);
        if (sender != nullptr)
            return sender;
        made = sender = new Sender();
        if (blockSizeKnown)
            blockSize = samplesPerBuffer;
    }
    // The Sender's lock comes before the client's: it is set up after the client's is left.
    if (blockSize > 0)
        made->setSamplesPerBuffer(blockSize);
    return made;
}

Receiver* PellimoreClient::getReceiver()
{
    ScopedCriticalSection guard(&lock);
    if (receiver == nullptr)
        receiver = new Receiver();
    return receiver;
}

VideoSender* PellimoreClient::getVideoSender()
{
    ScopedCriticalSection guard(&lock);
    if (!videoSender)
        videoSender = std::make_unique<VideoSender>();
    return videoSender.get();
}

VideoReceiver* PellimoreClient::getVideoReceiver(uint32_t streamId)
{
    ScopedCriticalSection guard(&lock);
    std::unique_ptr<VideoReceiver>& videoReceiver = videoReceivers[streamId];
    if (!videoReceiver)
        videoReceiver = std::make_unique<VideoReceiver>();
    VideoReceiverObserver* videoObserver = videoReceiverObserver.load();
    if (videoReceiver->getObserver() != videoObserver)
        videoReceiver->setObserver(videoObserver);
    return videoReceiver.get();
}

void PellimoreClient::setVideoReceiverObserver(VideoReceiverObserver* videoObserver)
{
    videoReceiverObserver.store(videoObserver);
}

bool PellimoreClient::decodeVideoFrames()
{
    std::vector<VideoReceiver*> list;
    {
        ScopedCriticalSection guard(&lock);
        for (const auto& entry : videoReceivers)
            list.push_back(entry.second.get());
    }
    // Decoding runs without the lock; receivers are deleted only with the client.
    bool decoded = false;
    for (VideoReceiver* videoReceiver : list)
        decoded = videoReceiver->decodeNext() || decoded;
    return decoded;
}

bool PellimoreClient::requestSession()
{
    SessionObserver* o = observer.load();
    SessionSettings reply;
    RestClient rest;
    if (role.load() == SessionRole::Creator)
    {
        if (!rest.createSession(userName, passwordDigest, sampleRate, samplesPerBuffer, bitDepth, codec, locale,
                                publicSession, description, reply)
            || !replyIsSound(reply))
        {
            if (o != nullptr)
                o->errorOccurred(CreateFailed);
            return false;
        }
        settings = reply;
        adoptSessionBlockSize();
        setupCipher();
        if (o != nullptr)
            o->sessionStarted(&settings);
        return true;
    }

    if (!rest.loginSession(sessionId, reply) || !replyIsSound(reply))
    {
        if (o != nullptr)
            o->errorOccurred(JoinFailed);
        return false;
    }
    if (sampleRate == -1)
        sampleRate = reply.sampleRate;
    else if (sampleRate != reply.sampleRate)
    {
        if (o != nullptr)
            o->errorOccurred(SampleRateMismatch);
        return false;
    }
    settings = reply;
    adoptSessionBlockSize();
    if (o != nullptr)
        o->sessionStarted(&settings);
    setupCipher();
    return true;
}

void PellimoreClient::adoptSessionBlockSize()
{
    // In place before the start is reported: a joiner's audio starts on that report.
    synchronous.store(settings.samplesPerBuffer < 128);
    Sender* madeEarlier = nullptr;
    {
        ScopedCriticalSection guard(&lock);
        // Both roles encode with the session's block size.
        samplesPerBuffer = settings.samplesPerBuffer;
        blockSizeKnown = true;
        madeEarlier = sender;
    }
    // The Sender's lock comes before the client's.
    if (madeEarlier != nullptr)
        madeEarlier->setSamplesPerBuffer(settings.samplesPerBuffer);
}

void PellimoreClient::setupCipher()
{
    // The reply was checked: the key decodes to 32 bytes and the IV to 16.
    const std::vector<uint8_t> key = base64Decode(settings.aesKey);
    const std::vector<uint8_t> iv = base64Decode(settings.aesIv);
    ScopedCriticalSection guard(&lock);
    std::copy(iv.begin(), iv.begin() + 12, ivCopy);
    std::fill(ivCopy + 12, ivCopy + 16, uint8_t(0));
    aesExpandKey(cipher, key.data());
}

void PellimoreClient::run()
{
    const SessionRole r = role.load();
    if (r != SessionRole::Creator && r != SessionRole::Joiner)
        return;
    if (!requestSession())
        return;

    auto socket = std::make_unique<Socket>(Socket::NetworkProtocol::Udp, this);
    if (socket->getOsSocket() >= 0)
        socket->connect(settings.ip, settings.port);
    sendRegistration(socket.get());
    serverSocket = std::move(socket);
    sendSocket.store(serverSocket.get());

    const uint32_t start = Platform::tickCount();
    lastSendTick.store(start);
    lastDataTick.store(start);
    // A stop requested meanwhile stays requested: the loop then runs one pass.
    ClientRunState notStarted = ClientRunState::NotStarted;
    stopState.compare_exchange_strong(notStarted, ClientRunState::Running);

    do
    {
        bool busy = serverSocket->processCommands();
        if (serverSocket->getState() == SocketState::Open)
            busy = serverSocket->receive(0) || busy;

        // The LAN socket gets ten polls per pass; it may be opened or closed in between.
        for (int i = 0; i < 10; ++i)
        {
            if (!lanSocketOpen.load(std::memory_order_relaxed))
                break;
            std::shared_ptr<Socket> lan;
            {
                ScopedCriticalSection guard(&lock);
                lan = lanSocket;
            }
            if (!lan)
                break;
            busy = lan->processCommands() || busy;
            if (lan->getState() == SocketState::Open)
                busy = lan->receive(0) || busy;
        }

        const uint32_t now = Platform::tickCount();
        if (now - lastSendTick.load() >= RegistrationRepeatMs)
        {
            lastSendTick.store(now);
            sendRegistration(serverSocket.get());
        }
        if (!pingSent.load() || now - pingTick.load() >= PingIntervalMs)
            sendPing(serverSocket.get());

        // Workers that new streams took are made again here, off the audio thread.
        Sender* madeSender;
        {
            ScopedCriticalSection guard(&lock);
            madeSender = sender;
        }
        if (madeSender != nullptr)
            madeSender->prepareWorkers();

        if (!busy && stopState.load() != ClientRunState::StopRequested)
            waitForWork(now);
    } while (stopState.load() != ClientRunState::StopRequested);
}

void PellimoreClient::waitForWork(uint32_t now)
{
    const uint32_t sincePing = std::min(now - pingTick.load(), PingIntervalMs);
    const uint32_t sinceSend = std::min(now - lastSendTick.load(), RegistrationRepeatMs);
    int timeoutMs = int(std::min(PingIntervalMs - sincePing, RegistrationRepeatMs - sinceSend));

    std::shared_ptr<Socket> lan;
    if (lanSocketOpen.load(std::memory_order_relaxed))
    {
        ScopedCriticalSection guard(&lock);
        lan = lanSocket;
    }
    pollfd waits[5];
    nfds_t count = 0;
    auto watch = [&](int descriptor) {
        // A descriptor the system did not give cannot wake us: look again every millisecond.
        if (descriptor < 0)
            timeoutMs = std::min(timeoutMs, 1);
        waits[count++] = pollfd{descriptor, POLLIN, 0};
    };
    watch(loopWake.descriptor());
    watch(serverSocket->getWakeDescriptor());
    if (serverSocket->getState() == SocketState::Open)
        watch(serverSocket->getOsSocket());
    if (lan)
    {
        watch(lan->getWakeDescriptor());
        if (lan->getState() == SocketState::Open)
            watch(lan->getOsSocket());
    }
    ::poll(waits, count, timeoutMs);
    loopWake.clear();
}

void PellimoreClient::threadFinished(PLThread*)
{
    {
        std::lock_guard<std::mutex> guard(instanceMutex);
        if (instance.get() == this)
            instance.reset();
    }
    // The VideoThread leaves once this session no longer runs; a next session started
    // meanwhile takes it over, and then this end does not wait for it.
    VideoThread::getInstance()->waitForRelease(this);
    // Dropping the thread's hold deletes the client here unless another thread still
    // holds a handle; then the last handle deletes it.
    std::shared_ptr<PellimoreClient> hold = std::move(self);
}
