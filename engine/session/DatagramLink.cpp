/*
 * Numbers, splits, encrypts and sends outgoing messages, and decrypts and reassembles incoming
 * datagrams. sendData reserves a run of sequence numbers through number, then builds and sends one
 * datagram per fragment. Received datagrams go through reassemble into one of two reassemblers,
 * for server and LAN, from which takeMessage collects whole messages. The lock guards the cipher,
 * the send socket and the encrypted series; clearLock guards the unencrypted series.
 */
#include "engine/session/DatagramLink.h"

#include <algorithm>
#include <cstring>

#include "engine/core/LatencyProbe.h"
#include "platform/Platform.h"

void DatagramLink::setupCipher(const uint8_t* key, const uint8_t* iv)
{
    // Key and iv change under one lock, so no datagram is processed with the new one of the pair
    // and the old other.
    ScopedCriticalSection guard(&lock);
    std::copy(iv, iv + 12, ivCopy);
    std::fill(ivCopy + 12, ivCopy + 16, uint8_t(0));
    aesExpandKey(cipher, key);
}

void DatagramLink::setSendSocket(std::shared_ptr<Socket> socket)
{
    // Declared before the guard and so destroyed after it: if this was the last owner, the old
    // socket is torn down with the lock already released.
    std::shared_ptr<Socket> previous;
    ScopedCriticalSection guard(&lock);
    previous = std::move(sendSocket);
    sendSocket = std::move(socket);
    // Lets number test for a socket without taking the lock; the pointer is only compared with
    // null there.
    sendSocketView.store(sendSocket.get());
}

namespace
{
// Milliseconds since the stream's first datagram of the series; 0 for the first.
int32_t elapsedSinceStart(std::map<uint32_t, uint32_t>& startTicks, uint32_t streamId, uint32_t now)
{
    const auto inserted = startTicks.try_emplace(streamId, now);
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32. The caller must hold the lock that guards the map.
    return int32_t(now - inserted.first->second);
}
}

int32_t DatagramLink::getStreamElapsedMs(uint32_t streamId)
{
    ScopedCriticalSection guard(&lock);
    // Asking about an unseen stream starts its clock, so a later datagram counts from this moment.
    return elapsedSinceStart(streamStartTicks, streamId, Platform::tickCount());
}

bool DatagramLink::number(bool encrypted, uint32_t streamId, uint32_t fragments, uint32_t& first, int32_t& elapsedMs)
{
    // Before the session is connected nothing leaves, so no number is spent.
    if (sendSocketView.load() == nullptr)
        return false;
    const uint32_t now = Platform::tickCount();
    ScopedCriticalSection guard(encrypted ? &lock : &clearLock);
    uint32_t& series = encrypted ? sequence : clearSequence;
    // With the series at 100 and 3 fragments, the caller gets 100 to 102 and the next message
    // starts at 103.
    first = series;
    series += fragments;
    elapsedMs = elapsedSinceStart(encrypted ? streamStartTicks : clearStreamStartTicks, streamId, now);
    return true;
}

void DatagramLink::sendData(Socket* socket, const std::string& address, int port, const uint8_t* data,
                            uint32_t length, uint32_t streamId, const char* name, uint16_t flagWord,
                            uint8_t typeCode, bool encrypt, bool atOnce)
{
    if (length == 0 || data == nullptr)
        return;
    // Rounds up: a full payload gives 1 fragment, one byte more gives 2.
    const uint32_t fragments = uint32_t((length + DatagramHeader::MaxFragmentPayload - 1) / DatagramHeader::MaxFragmentPayload);
    DatagramHeader header;
    // A message's fragments take consecutive numbers, whatever other threads send meanwhile:
    // a receiver then tells a gap inside a message from the sender's other streams.
    if (!number(encrypt, streamId, fragments, header.sequence, header.elapsedMs))
        return;
    header.streamId = streamId;
    header.setName(name);
    header.flagWord = flagWord;
    header.typeCode = typeCode;

    uint8_t datagram[DatagramHeader::Size + DatagramHeader::MaxFragmentPayload];
    for (uint32_t offset = 0; offset < length; ++header.sequence)
    {
        const uint32_t size = std::min<uint32_t>(length - offset, DatagramHeader::MaxFragmentPayload);
        offset += size;
        header.moreFragments = offset < length ? 1 : 0;
        header.write(datagram);
        // offset has already moved past this fragment, so its bytes begin at offset - size.
        std::memcpy(datagram + DatagramHeader::Size, data + offset - size, size);
        if (encrypt)
        {
            ScopedCriticalSection guard(&lock);
            xcryptDatagram(cipher, ivCopy, datagram, datagram + DatagramHeader::Size, size);
        }
        // A message is known by the sequence of its last datagram, as the receiver knows it.
        if (header.moreFragments == 0)
            LatencyProbe::mark(LatencyProbe::Encoded, header.sequence);
        lastSendTick.store(Platform::tickCount());
        // continue still runs the loop's increment, so the numbering stays in step.
        if (socket == nullptr || socket->getOsSocket() < 0)
            continue;
        if (atOnce)
            socket->sendAtOnce(address, port, datagram, uint32_t(DatagramHeader::Size + size));
        else
            socket->send(address, port, datagram, uint32_t(DatagramHeader::Size + size));
    }
}

void DatagramLink::sendToServer(const uint8_t* data, uint32_t length, uint32_t streamId, const char* name,
                                uint8_t typeCode)
{
    // The copy keeps the socket alive if setSendSocket replaces it meanwhile. The guard's scope
    // ends before sendData, which takes the same lock itself.
    std::shared_ptr<Socket> socket;
    {
        ScopedCriticalSection guard(&lock);
        socket = sendSocket;
    }
    sendData(socket.get(), "0.0.0.0", 0, data, length, streamId, name, 0, typeCode, true, true);
}

void DatagramLink::decrypt(uint8_t* header, uint8_t* payload, uint32_t length)
{
    ScopedCriticalSection guard(&lock);
    xcryptDatagram(cipher, ivCopy, header, payload, length);
}

void DatagramLink::reassemble(StreamSource source, const DatagramHeader& header, const uint8_t* headerBytes,
                              const uint8_t* payload, uint32_t length, const std::string& address, int port)
{
    // sendData draws on one series whichever socket it uses, so a number absent on one path may
    // have come by the other; the other reassembler is told of it too.
    const bool lan = source == StreamSource::Lan;
    (lan ? lanReassembler : serverReassembler).add(header, headerBytes, payload, length, address, port);
    (lan ? serverReassembler : lanReassembler).numberArrived(header.sequence);
}

void DatagramLink::releaseHeld(uint32_t minWaitMs)
{
    serverReassembler.releaseDue(minWaitMs);
    lanReassembler.releaseDue(minWaitMs);
}

int64_t DatagramLink::usUntilHeldDue() const
{
    const int64_t server = serverReassembler.usUntilDue();
    const int64_t lan = lanReassembler.usUntilDue();
    // Negative means nothing is held: -1 and 4000 give 4000, 2500 and 4000 give 2500.
    return server < 0 ? lan : lan < 0 ? server : std::min(server, lan);
}

void DatagramLink::setAudioBlock(int samplesPerBuffer, int sampleRate)
{
    if (samplesPerBuffer <= 0 || sampleRate <= 0)
        return;
    // 480 samples at 48000 Hz give 10000 microseconds. The product needs 64 bits, as 2148 samples
    // already exceed int32_t.
    const auto blockUs = uint32_t(int64_t(samplesPerBuffer) * 1000000 / sampleRate);
    serverReassembler.setAudioBlockUs(blockUs);
    lanReassembler.setAudioBlockUs(blockUs);
}

bool DatagramLink::takeMessage(ReassembledMessage& message, StreamSource& source)
{
    // The server is asked first, and LAN messages wait while it has one ready. When the result is
    // false, source carries no meaning.
    source = StreamSource::Server;
    if (serverReassembler.takeMessage(message))
        return true;
    source = StreamSource::Lan;
    return lanReassembler.takeMessage(message);
}
