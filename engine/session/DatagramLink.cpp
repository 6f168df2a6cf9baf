#include "engine/session/DatagramLink.h"

#include <algorithm>
#include <cstring>

#include "engine/core/LatencyProbe.h"
#include "platform/Platform.h"

void DatagramLink::setupCipher(const uint8_t* key, const uint8_t* iv)
{
    ScopedCriticalSection guard(&lock);
    std::copy(iv, iv + 12, ivCopy);
    std::fill(ivCopy + 12, ivCopy + 16, uint8_t(0));
    aesExpandKey(cipher, key);
}

void DatagramLink::setSendSocket(std::shared_ptr<Socket> socket)
{
    std::shared_ptr<Socket> previous;
    ScopedCriticalSection guard(&lock);
    previous = std::move(sendSocket);
    sendSocket = std::move(socket);
    sendSocketView.store(sendSocket.get());
}

int32_t DatagramLink::getStreamElapsedMs(uint32_t streamId)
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

void DatagramLink::sendData(Socket* socket, const std::string& address, int port, const uint8_t* data,
                            uint32_t length, uint32_t streamId, const char* name, uint16_t flagWord,
                            uint8_t typeCode, bool encrypt, bool atOnce)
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
            connected = sendSocket != nullptr;
            // Before the session is connected nothing leaves, so no number is spent.
            if (connected)
                ++sequence;
        }
        offset += size;
        if (!connected)
            return;
        lastSendTick.store(Platform::tickCount());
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

bool DatagramLink::reassemble(StreamSource source, const DatagramHeader& header, const uint8_t* headerBytes,
                              const uint8_t* payload, uint32_t length, std::vector<uint8_t>& message,
                              bool& afterLoss)
{
    Reassembler& reassembler = source == StreamSource::Lan ? lanReassembler : serverReassembler;
    if (!reassembler.add(header, headerBytes, payload, length, message))
        return false;
    afterLoss = reassembler.completedAfterLoss();
    return true;
}
