// The session datagram protocol: the PellimoreClient members that send, receive,
// reassemble and dispatch datagrams.
#include "engine/session/PellimoreClient.h"

#include "engine/core/LatencyProbe.h"
#include "engine/core/PLAudioBuffer.h"
#include "engine/core/PLBuffer.h"
#include "engine/mixer/AudioMixer.h"
#include "engine/net/DatagramType.h"
#include "engine/net/Packet.h"
#include "engine/session/Receiver.h"
#include "engine/video/VideoReceiver.h"
#include "platform/Platform.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace
{
// A message being reassembled is dropped when it grows past this.
constexpr size_t MaxMessageBytes = 1024 * 1024;
// Streams with a message in progress at once; fragments of further streams are dropped.
constexpr size_t MaxStreamsInProgress = 64;

const uint8_t Ping[3] = {'X', 'O', 'X'};
const uint8_t Pong[3] = {'O', 'X', 'O'};

bool parseIpv4(const char* address, uint32_t& ip)
{
    in_addr a{};
    if (address == nullptr || inet_pton(AF_INET, address, &a) != 1)
        return false;
    ip = ntohl(a.s_addr);
    return true;
}

// Address and netmask of every IPv4 interface of this machine.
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
        subnets.emplace_back(address & mask, mask);
    }
    freeifaddrs(list);
    return subnets;
}
}

void PellimoreClient::socketEvent()
{
}

int32_t PellimoreClient::getStreamElapsedMs(uint32_t streamId)
{
    ScopedCriticalSection guard(&lock);
    const uint32_t now = Platform::tickCount();
    auto it = streamStartTicks.find(streamId);
    if (it == streamStartTicks.end())
    {
        streamStartTicks.emplace(streamId, now);
        return 0;
    }
    return int32_t(now - it->second);
}

void PellimoreClient::sendData(Socket* socket, const std::string& address, int port, const uint8_t* data,
                               uint32_t length, uint32_t streamId, const char* name, uint16_t flagWord,
                               uint8_t typeCode, bool encrypt)
{
    if (length == 0 || data == nullptr)
        return;
    DatagramHeader header;
    header.streamId = streamId;
    header.setName(name);
    header.flagWord = flagWord;
    header.typeCode = typeCode;

    uint8_t datagram[DatagramHeader::Size + DatagramHeader::MaxFragmentPayload];
    for (uint32_t offset = 0; offset < length;)
    {
        const uint32_t size = std::min<uint32_t>(length - offset, DatagramHeader::MaxFragmentPayload);
        bool connected = false;
        {
            ScopedCriticalSection guard(&lock);
            header.elapsedMs = getStreamElapsedMs(streamId);
            header.sequence = sequence;
            header.moreFragments = offset + size < length ? 1 : 0;
            // A message is known by the sequence of its last datagram, as the receiver knows it.
            if (header.moreFragments == 0)
                LatencyProbe::mark(LatencyProbe::Encoded, sequence);
            header.write(datagram);
            std::memcpy(datagram + DatagramHeader::Size, data + offset, size);
            if (encrypt)
                xcryptDatagram(cipher, ivCopy, datagram, datagram + DatagramHeader::Size, size);
            connected = sendSocket.load() != nullptr;
            // Before the session is connected nothing leaves, so no number is spent.
            if (connected)
                ++sequence;
        }
        offset += size;
        if (!connected)
            return;
        lastSendTick.store(Platform::tickCount());
        if (socket != nullptr && socket->getOsSocket() >= 0)
            socket->send(address, port, datagram, uint32_t(DatagramHeader::Size + size));
    }
}

void PellimoreClient::sendToLanPeer(uint32_t streamId, const char* name, uint16_t flagWord, const uint8_t* data,
                                    uint32_t length)
{
    std::shared_ptr<Socket> lan;
    PeerAddress peer;
    {
        ScopedCriticalSection guard(&lock);
        auto it = lanPeers.find(streamId);
        if (!lanSocket || it == lanPeers.end())
            return;
        lan = lanSocket;
        peer = it->second;
    }
    sendData(lan.get(), peer.getAddressText(), peer.port, data, length, streamId, name, flagWord,
             uint8_t(DatagramType::PcmAudio), false);
}

void PellimoreClient::sendPing(Socket* socket)
{
    pingTick.store(Platform::tickCount());
    pingSent.store(true);
    if (socket != nullptr && socket->getOsSocket() >= 0)
        socket->send("0.0.0.0", 0, Ping, sizeof(Ping));
}

void PellimoreClient::sendRegistration(Socket* socket)
{
    if (socket != nullptr && socket->getOsSocket() >= 0)
        socket->send("0.0.0.0", 0, reinterpret_cast<const uint8_t*>(settings.sessionPw.data()),
                     uint32_t(settings.sessionPw.size()));
}

bool PellimoreClient::openLanSocket()
{
    ScopedCriticalSection guard(&lock);
    if (lanSocket)
        return true;
    lanSubnets = localSubnets();
    auto socket = std::make_shared<Socket>(Socket::NetworkProtocol::Udp, this);
    // A socket that could not be bound (the port in use) would receive nothing: not kept.
    if (socket->getOsSocket() < 0 || !socket->bind("0.0.0.0"))
        return false;
    lanSocket = std::move(socket);
    lanSocketOpen.store(true);
    loopWake.signal();
    return true;
}

void PellimoreClient::closeLanSocket()
{
    // The socket dies with the last of this hold and those of a poll or send in progress.
    std::shared_ptr<Socket> closing;
    ScopedCriticalSection guard(&lock);
    closing = std::move(lanSocket);
    lanSocketOpen.store(false);
    loopWake.signal();
}

std::shared_ptr<Socket> PellimoreClient::getLanSocket()
{
    ScopedCriticalSection guard(&lock);
    return lanSocket;
}

bool PellimoreClient::lanSenderAllowed(const std::string& address) const
{
    uint32_t ip = 0;
    if (!parseIpv4(address.c_str(), ip))
        return false;
    if ((ip >> 24) == 127)
        return true;
    ScopedCriticalSection guard(const_cast<PLCriticalSection*>(&lock));
    return std::any_of(lanSubnets.begin(), lanSubnets.end(),
                       [ip](const std::pair<uint32_t, uint32_t>& s) { return (ip & s.second) == s.first; });
}

void PellimoreClient::datagramReceived(Socket* socket, const uint8_t* data, uint32_t length,
                                       const std::string& address, int port)
{
    if (stopState.load() != ClientRunState::Running)
        return;
    if (length == sizeof(Pong))
    {
        if (std::memcmp(data, Pong, sizeof(Pong)) == 0 && pingSent.load())
        {
            if (SessionObserver* o = observer.load())
                o->pingMeasured(int(Platform::tickCount() - pingTick.load()));
        }
        return;
    }
    // Keep-alives (1 byte), the server's 8-byte datagrams and anything else shorter
    // than a header change nothing.
    if (length < DatagramHeader::Size)
        return;

    const bool fromServer = socket == serverSocket.get();
    if (!fromServer && !lanSenderAllowed(address))
        return;
    lastDataTick.store(Platform::tickCount());

    uint8_t datagram[DatagramHeader::Size + 1500];
    const uint32_t size = std::min<uint32_t>(length, sizeof(datagram));
    std::memcpy(datagram, data, size);
    uint8_t* payload = datagram + DatagramHeader::Size;
    const uint32_t payloadLength = size - uint32_t(DatagramHeader::Size);
    if (fromServer)
    {
        ScopedCriticalSection guard(&lock);
        xcryptDatagram(cipher, ivCopy, datagram, payload, payloadLength);
    }
    handleDataDatagram(address, port, datagram, payload, payloadLength,
                       fromServer ? StreamSource::Server : StreamSource::Lan);
}

void PellimoreClient::handleDataDatagram(const std::string& address, int port, const uint8_t* headerBytes,
                                         const uint8_t* payload, uint32_t length, StreamSource source)
{
    const DatagramHeader header = DatagramHeader::read(headerBytes);

    auto found = fragments.find(header.streamId);
    if (found == fragments.end())
    {
        if (fragments.size() >= MaxStreamsInProgress)
            return;
        found = fragments.emplace(header.streamId, FragmentList()).first;
    }
    FragmentList& list = found->second;
    if (!list.discarding && list.bytes + length > MaxMessageBytes)
    {
        list.packets.clear();
        list.bytes = 0;
        list.discarding = true;
    }
    if (list.discarding)
    {
        if (header.moreFragments == 0)
            fragments.erase(found);
        return;
    }
    list.packets.push_back(std::make_unique<Packet>(headerBytes, payload, length));
    list.bytes += length;
    if (header.moreFragments != 0)
        return;
    LatencyProbe::mark(LatencyProbe::Received, header.sequence);

    std::vector<uint8_t> message;
    message.reserve(list.bytes);
    for (const auto& packet : list.packets)
    {
        const PLBuffer* part = packet->getPayload();
        message.insert(message.end(), part->data.get(), part->data.get() + part->length);
    }
    fragments.erase(found);

    if (source == StreamSource::Lan)
    {
        ScopedCriticalSection guard(&lock);
        auto peer = lanPeers.find(header.streamId);
        if (peer == lanPeers.end() || peer->second.port != port)
            lanPeers[header.streamId] = PeerAddress(address, port);
    }

    const uint32_t size = uint32_t(message.size());
    const std::string name(header.name);
    switch (DatagramType(header.typeCode))
    {
    case DatagramType::VorbisAudio:
    case DatagramType::PcmAudio:
    case DatagramType::FlacAudio:
        if (size >= 3)
        {
            getReceiver()->packetReceived(header.sequence, header.streamId, name, DatagramType(header.typeCode),
                                          header.flagByte, header.flagWord, message.data(), size, source);
        }
        else
        {
            // A message this short only says the stream is alive.
            std::shared_ptr<AudioMixer> mixer = AudioMixer::getInstance();
            ScopedCriticalSection mixerGuard(&mixer->getLock());
            if (Channel* channel = mixer->getChannel(header.streamId))
            {
                channel->lastSeenTick = Platform::tickCount();
            }
            else
            {
                // The mixer announces a new channel without its lock held.
                mixerGuard.release();
                mixer->addBuffer(std::make_unique<PLAudioBuffer>(2, int32_t(header.streamId), name, source), 0,
                                 ChannelRouting::Satellite);
            }
        }
        break;
    case DatagramType::VideoFrame:
        getVideoReceiver(header.streamId)
            ->packetReceived(header.sequence, header.streamId, name, DatagramType::VideoFrame, header.flagByte,
                             header.flagWord, message.data(), size, source);
        break;
    case DatagramType::ChannelData:
        AudioMixer::getInstance()->addRawData(int32_t(header.sequence), header.streamId, name, message.data(),
                                              size, source);
        break;
    default:
        break;
    }
}
