// The session datagram protocol: the PellimoreClient members that send, receive and
// dispatch datagrams.
#include "engine/session/PellimoreClient.h"

#include "engine/core/LatencyProbe.h"
#include "engine/core/PLAudioBuffer.h"
#include "engine/mixer/AudioMixer.h"
#include "engine/net/DatagramType.h"
#include "engine/session/Receiver.h"
#include "engine/video/VideoReceiver.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// Carries session datagrams between the sockets and the consumers of their streams. A received
// datagram is filtered, copied, decrypted if it came through the server socket, and given to
// reassembly. dispatchMessages then drains what reassembly lets go and routes it by type code to
// an audio receiver, a video receiver or the mixer. releaseHeldMessages feeds the same drain when
// a hold runs out rather than when data arrives. Ping and pong bypass this path and meet through
// pingTick and pingSent.
const uint8_t Ping[3] = {'X', 'O', 'X'};
const uint8_t Pong[3] = {'O', 'X', 'O'};

// A message for the mixer under the id of "Master" or "Send".
bool carriesLocalChannelId(const DatagramHeader& header)
{
    switch (DatagramType(header.typeCode))
    {
    case DatagramType::VorbisAudio:
    case DatagramType::PcmAudio:
    case DatagramType::FlacAudio:
    case DatagramType::ChannelData:
        return AudioMixer::getInstance()->isLocalChannelId(header.streamId);
    default:
        // Video is shown apart and never reaches the mixer.
        return false;
    }
}
}

void PellimoreClient::socketEvent()
{
}

int32_t PellimoreClient::getStreamElapsedMs(uint32_t streamId)
{
    return link->getDatagrams().getStreamElapsedMs(streamId);
}

void PellimoreClient::sendData(Socket* socket, const std::string& address, int port, const uint8_t* data,
                               uint32_t length, uint32_t streamId, const char* name, uint16_t flagWord,
                               uint8_t typeCode, bool encrypt)
{
    link->getDatagrams().sendData(socket, address, port, data, length, streamId, name, flagWord, typeCode, encrypt);
}

void PellimoreClient::sendToLanPeer(uint32_t streamId, const char* name, uint16_t flagWord, const uint8_t* data,
                                    uint32_t length)
{
    std::shared_ptr<Socket> lanSocket;
    PeerAddress peer;
    // The shared pointer filled here keeps the socket object alive until the send returns, even if
    // the LAN side lets go of its own meanwhile.
    if (!lan.findPeer(streamId, lanSocket, peer))
        return;
    // Sent unencrypted, matching datagramReceived, which decrypts nothing that came by a socket
    // other than the server's.
    sendData(lanSocket.get(), peer.getAddressText(), peer.port, data, length, streamId, name, flagWord,
             uint8_t(DatagramType::PcmAudio), false);
}

void PellimoreClient::sendPing(Socket* socket)
{
    // The tick is stored before the flag, and both before the send: a pong handled on another
    // thread that sees the flag also finds a tick to measure from.
    pingTick.store(Platform::tickCount());
    pingSent.store(true);
    if (socket != nullptr && socket->getOsSocket() >= 0)
        socket->send("0.0.0.0", 0, Ping, sizeof(Ping));
}

void PellimoreClient::sendRegistration(Socket* socket)
{
    const std::string& password = link->getSettings().sessionPw;
    if (socket != nullptr && socket->getOsSocket() >= 0)
        socket->send("0.0.0.0", 0, reinterpret_cast<const uint8_t*>(password.data()), uint32_t(password.size()));
}

bool PellimoreClient::openLanSocket()
{
    if (!lan.open())
        return false;
    // Signalled once the open has succeeded, so whoever wakes finds the socket in place; a failed
    // open changes nothing and wakes nobody.
    link->getNetworkWake().signal();
    return true;
}

void PellimoreClient::closeLanSocket()
{
    // Closed before the signal, so the woken side no longer finds the old socket.
    lan.close();
    link->getNetworkWake().signal();
}

std::shared_ptr<Socket> PellimoreClient::getLanSocket()
{
    return lan.getSocket();
}

void PellimoreClient::datagramReceived(Socket* socket, const uint8_t* data, uint32_t length,
                                       const std::string& address, int port)
{
    if (link->getStopState() != ClientRunState::Running)
        return;
    // The length is compared first, which keeps memcmp from reading past a shorter datagram.
    const bool pong = length == sizeof(Pong) && std::memcmp(data, Pong, sizeof(Pong)) == 0;
    // Set ahead of the length checks below, so even a 1-byte keep-alive proves the server is
    // there, while a pong does not.
    if (socket == serverSocket.get() && !pong)
        serverHeard.store(true, std::memory_order_relaxed);
    if (length == sizeof(Pong))
    {
        if (pong && pingSent.load())
        {
            // The observer is loaded once, so the null test and the call use the same pointer even
            // if it is replaced in between.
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
    if (!fromServer && !lan.senderAllowed(address))
        return;
    // Reached after the filters: pongs, keep-alives and refused LAN senders do not count as data.
    lastDataTick.store(Platform::tickCount());

    // A private, writable copy, because decryption is handed the bytes in place and the caller's
    // are const. A payload beyond 1500 bytes is cut: of 1600, the first 1500 go on.
    uint8_t datagram[DatagramHeader::Size + 1500];
    const uint32_t size = std::min<uint32_t>(length, sizeof(datagram));
    std::memcpy(datagram, data, size);
    uint8_t* payload = datagram + DatagramHeader::Size;
    // Cannot wrap, since anything shorter than a header has already returned; a bare header gives
    // 0.
    const uint32_t payloadLength = size - uint32_t(DatagramHeader::Size);
    if (fromServer)
        link->getDatagrams().decrypt(datagram, payload, payloadLength);
    handleDataDatagram(address, port, datagram, payload, payloadLength,
                       fromServer ? StreamSource::Server : StreamSource::Lan);
}

void PellimoreClient::handleDataDatagram(const std::string& address, int port, const uint8_t* headerBytes,
                                         const uint8_t* payload, uint32_t length, StreamSource source)
{
    // One datagram may complete no message, or free several that were waiting for its number,
    // hence the drain afterwards.
    link->getDatagrams().reassemble(source, DatagramHeader::read(headerBytes), headerBytes, payload, length, address,
                                    port);
    dispatchMessages();
}

void PellimoreClient::releaseHeldMessages(bool drained)
{
    // The argument is the least wait for video. A video message held for 60 ms is past its 50 ms
    // hold and is judged when drained is true; otherwise it stays until 1000 ms, as the missing
    // datagram may still be unread.
    link->getDatagrams().releaseHeld(drained ? 0 : Reassembler::MessageLifetimeMs);
    dispatchMessages();
}

void PellimoreClient::dispatchMessages()
{
    ReassembledMessage message;
    StreamSource source;
    while (link->getDatagrams().takeMessage(message, source))
        dispatch(message, source);
}

void PellimoreClient::dispatch(const ReassembledMessage& message, StreamSource source)
{
    const DatagramHeader& header = message.header;
    LatencyProbe::mark(LatencyProbe::Received, header.sequence);

    // Anyone holding the session key can read this client's channel ids off its datagrams:
    // a message under one would be played, and sent on, as that local channel.
    if (carriesLocalChannelId(header))
    {
        localIdDrops.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Comes after the local id check, so a dropped message cannot tie one of this client's own ids
    // to a peer address that sendToLanPeer would later look up.
    if (source == StreamSource::Lan)
        lan.learnPeer(header.streamId, message.address, message.port);

    const uint32_t size = uint32_t(message.data.size());
    const std::string name(header.name);
    switch (DatagramType(header.typeCode))
    {
    case DatagramType::VorbisAudio:
    case DatagramType::PcmAudio:
    case DatagramType::FlacAudio:
        if (size >= 3)
        {
            getReceiver()->packetReceived(header.sequence, header.streamId, name, DatagramType(header.typeCode),
                                          header.flagByte, header.flagWord, message.data.data(), size, source);
        }
        else
        {
            // A message this short only says the stream is alive.
            std::shared_ptr<AudioMixer> mixer = AudioMixer::getInstance();
            // Held across both the lookup and the write to the channel, because the pointer is
            // only good while the mixer cannot change its channels.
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
        // None while the ceiling on video streams holds this one back.
        if (VideoReceiver* videoReceiver = getVideoReceiver(header.streamId))
        {
            // Pictures predicted from a lost one would be damaged.
            if (message.afterLoss)
                videoReceiver->markLossBeforeNext();
            // Called after the loss mark, which applies to the next packet, namely this one.
            videoReceiver->packetReceived(header.sequence, header.streamId, name, DatagramType::VideoFrame,
                                          header.flagByte, header.flagWord, message.data.data(), size, source);
        }
        break;
    case DatagramType::ChannelData:
        AudioMixer::getInstance()->addRawData(int32_t(header.sequence), header.streamId, name,
                                              message.data.data(), size, source);
        break;
    // A LAN message of another type has still taught its sender's address above; its payload goes
    // nowhere.
    default:
        break;
    }
}
