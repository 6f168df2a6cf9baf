#include "engine/session/PellimoreClient.h"

#include "engine/crypto/Base64.h"
#include "engine/mixer/AudioMixer.h"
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
        stopping->link->requestStop();
        stopping->link->getNetworkWake().signal();
    }
    // A client whose thread does not run is freed here with the last handle.
}

PellimoreClient::PellimoreClient() : PLThread(this)
{
}

PellimoreClient::~PellimoreClient()
{
    link->getDatagrams().setSendSocket(nullptr);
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
    videos.clear();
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
    request.userName = name;
    request.passwordDigest = digest;
    request.sampleRate = rate;
    request.samplesPerBuffer = blockSize;
    request.bitDepth = depth;
    request.codec = codecType;
    request.locale = localeCode;
    request.publicSession = isPublic;
    request.description = text;
    request.role = SessionRole::Creator;
    role.store(SessionRole::Creator);
    startThreads();
}

void PellimoreClient::joinSession(const std::string& id, int rate)
{
    request.sessionId = id;
    request.samplesPerBuffer = 256;
    request.sampleRate = rate;
    request.role = SessionRole::Joiner;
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
        made = sender = new Sender(link);
        if (blockSizeKnown)
            blockSize = request.samplesPerBuffer;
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
        receiver = new Receiver(link);
    return receiver;
}

VideoSender* PellimoreClient::getVideoSender()
{
    ScopedCriticalSection guard(&lock);
    if (!videoSender)
        videoSender = std::make_unique<VideoSender>(link);
    return videoSender.get();
}

VideoReceiver* PellimoreClient::getVideoReceiver(uint32_t streamId)
{
    return videos.getReceiver(streamId);
}

void PellimoreClient::setVideoReceiverObserver(VideoReceiverObserver* videoObserver)
{
    videos.setObserver(videoObserver);
}

bool PellimoreClient::decodeVideoFrames()
{
    return videos.decodeAll();
}

bool PellimoreClient::requestSession()
{
    SessionObserver* o = observer.load();
    SessionSettings reply;
    if (const int error = SessionRequest(request).perform(reply))
    {
        if (o != nullptr)
            o->errorOccurred(error);
        return false;
    }
    if (request.sampleRate == -1)
        request.sampleRate = reply.sampleRate;
    link->setSettings(reply);
    adoptSessionBlockSize();
    // A creator encrypts from the moment it reports the start; a joiner reports first.
    if (request.role == SessionRole::Creator)
        setupCipher();
    if (o != nullptr)
        o->sessionStarted(&link->getSettings());
    if (request.role == SessionRole::Joiner)
        setupCipher();
    return true;
}

void PellimoreClient::adoptSessionBlockSize()
{
    // In place before the start is reported: a joiner's audio starts on that report.
    const int blockSize = link->getSettings().samplesPerBuffer;
    link->setSynchronous(blockSize < 128);
    link->getDatagrams().setAudioBlock(blockSize, link->getSettings().sampleRate);
    Sender* madeEarlier = nullptr;
    {
        ScopedCriticalSection guard(&lock);
        // Both roles encode with the session's block size.
        request.samplesPerBuffer = blockSize;
        blockSizeKnown = true;
        madeEarlier = sender;
    }
    // The Sender's lock comes before the client's.
    if (madeEarlier != nullptr)
        madeEarlier->setSamplesPerBuffer(blockSize);
}

void PellimoreClient::setupCipher()
{
    // The reply was checked: the key decodes to 32 bytes and the IV to 16.
    const std::vector<uint8_t> key = base64Decode(link->getSettings().aesKey);
    const std::vector<uint8_t> iv = base64Decode(link->getSettings().aesIv);
    link->getDatagrams().setupCipher(key.data(), iv.data());
}

void PellimoreClient::run()
{
    const SessionRole r = role.load();
    if (r != SessionRole::Creator && r != SessionRole::Joiner)
        return;
    if (!requestSession())
        return;

    const SessionSettings& settings = link->getSettings();
    DatagramLink& datagrams = link->getDatagrams();
    auto socket = std::make_shared<Socket>(Socket::NetworkProtocol::Udp, this);
    if (socket->getOsSocket() >= 0)
        socket->connect(settings.ip, settings.port);
    sendRegistration(socket.get());
    serverSocket = socket;
    datagrams.setSendSocket(std::move(socket));

    const uint32_t start = Platform::tickCount();
    datagrams.setLastSendTick(start);
    lastDataTick.store(start);
    // A stop requested meanwhile stays requested: the loop then runs one pass.
    link->markRunning();

    do
    {
        bool busy = serverSocket->processCommands();
        bool received = serverSocket->getState() == SocketState::Open && serverSocket->receive(0);

        // The LAN socket gets ten polls per pass; it may be opened or closed in between.
        for (int i = 0; i < 10; ++i)
        {
            if (!lan.isOpen())
                break;
            const std::shared_ptr<Socket> lanSocket = lan.getSocket();
            if (!lanSocket)
                break;
            busy = lanSocket->processCommands() || busy;
            if (lanSocket->getState() == SocketState::Open)
                received = lanSocket->receive(0) || received;
        }
        // Video held for a missing number is judged once every datagram that came was read,
        // audio at its hold, a share of a block.
        releaseHeldMessages(!received);
        busy = busy || received;

        const uint32_t now = Platform::tickCount();
        if (now - datagrams.getLastSendTick() >= RegistrationRepeatMs)
        {
            datagrams.setLastSendTick(now);
            sendRegistration(serverSocket.get());
        }
        if (!pingSent.load() || now - pingTick.load() >= PingIntervalMs)
        {
            if (pingSent.load() && !serverHeard.load(std::memory_order_relaxed))
                sendRegistration(serverSocket.get());
            sendPing(serverSocket.get());
        }

        reportDrops(now);

        // Workers and mixer channels that new streams took are made again here, off the audio thread.
        Sender* madeSender;
        {
            ScopedCriticalSection guard(&lock);
            madeSender = sender;
        }
        if (madeSender != nullptr)
            madeSender->prepareWorkers();
        AudioMixer::prepareChannels();

        if (!busy && link->getStopState() != ClientRunState::StopRequested)
            waitForWork(now);
    } while (link->getStopState() != ClientRunState::StopRequested);
}

void PellimoreClient::reportDrops(uint32_t now)
{
    if (now - lastDropReportTick < DropReportIntervalMs)
        return;
    lastDropReportTick = now;
    const uint64_t messages = link->getDatagrams().getDroppedMessageCount();
    const uint64_t frames = videos.getDroppedFrameCount();
    const uint64_t localIds = localIdDrops.load(std::memory_order_relaxed);
    if (messages + frames + localIds == reportedDrops)
        return;
    reportedDrops = messages + frames + localIds;
    Platform::debugOutput("Received data dropped so far: " + std::to_string(messages) + " unfinished messages, "
                          + std::to_string(frames) + " video frames, " + std::to_string(localIds)
                          + " messages under a local channel's id");
}

void PellimoreClient::waitForWork(uint32_t now)
{
    const uint32_t sincePing = std::min(now - pingTick.load(), PingIntervalMs);
    const uint32_t sinceSend = std::min(now - link->getDatagrams().getLastSendTick(), RegistrationRepeatMs);
    // In microseconds: an audio message's hold is a fraction of a block.
    int64_t timeoutUs = int64_t(std::min(PingIntervalMs - sincePing, RegistrationRepeatMs - sinceSend)) * 1000;
    const int64_t heldDue = link->getDatagrams().usUntilHeldDue();
    if (heldDue >= 0)
        timeoutUs = std::min(timeoutUs, heldDue);

    const std::shared_ptr<Socket> lanSocket = lan.isOpen() ? lan.getSocket() : nullptr;
    pollfd waits[5];
    nfds_t count = 0;
    auto watch = [&](int descriptor) {
        // A descriptor the system did not give cannot wake us: look again every millisecond.
        if (descriptor < 0)
            timeoutUs = std::min<int64_t>(timeoutUs, 1000);
        waits[count++] = pollfd{descriptor, POLLIN, 0};
    };
    watch(link->getNetworkWake().descriptor());
    watch(serverSocket->getWakeDescriptor());
    const nfds_t serverWake = count - 1;
    if (serverSocket->getState() == SocketState::Open)
        watch(serverSocket->getOsSocket());
    nfds_t lanWake = 0;
    if (lanSocket)
    {
        watch(lanSocket->getWakeDescriptor());
        lanWake = count - 1;
        if (lanSocket->getState() == SocketState::Open)
            watch(lanSocket->getOsSocket());
    }
    const timespec timeout{time_t(timeoutUs / 1000000), long(timeoutUs % 1000000) * 1000L};
    if (::ppoll(waits, count, &timeout, nullptr) <= 0)
        return;
    // Only a wake-up that came is read: a pass without one makes no system call for it.
    if (waits[0].revents & POLLIN)
        link->getNetworkWake().drain();
    if (waits[serverWake].revents & POLLIN)
        serverSocket->clearWake();
    if (lanSocket && (waits[lanWake].revents & POLLIN))
        lanSocket->clearWake();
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
