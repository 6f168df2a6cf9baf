// libFuzzer target for the receiving datagram path: decryption, reassembly (server and
// LAN apart) and every consumer of a complete message (audio decoders through the
// Receiver, the video receivers and their VP8 decoders, the mixer's raw channel data).
#include "engine/core/PLAudioBuffer.h"
#include "engine/mixer/AudioMixer.h"
#include "engine/net/DatagramHeader.h"
#include "engine/net/DatagramType.h"
#include "engine/session/DatagramLink.h"
#include "engine/session/Receiver.h"
#include "engine/session/SessionLink.h"
#include "engine/session/VideoRegistry.h"
#include "engine/video/VideoReceiver.h"
#include "tests/fuzz/FuzzInput.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// Routes one reassembled message by the type byte of its header. The byte comes from the input and
// may match no case, in which event the message is dropped.
void dispatch(Receiver& receiver, VideoRegistry& videos, const DatagramHeader& header,
              const std::vector<uint8_t>& message, StreamSource source)
{
    const uint32_t size = uint32_t(message.size());
    switch (DatagramType(header.typeCode))
    {
    case DatagramType::VorbisAudio:
    case DatagramType::PcmAudio:
    case DatagramType::FlacAudio:
        // Audio messages under three bytes are dropped here, so the Receiver is handed at least
        // three.
        if (size >= 3)
            receiver.packetReceived(header.sequence, header.streamId, header.name, DatagramType(header.typeCode),
                                    header.flagByte, header.flagWord, message.data(), size, source);
        break;
    case DatagramType::VideoFrame:
        // A null receiver means that the message is skipped. Otherwise packetReceived only queues
        // the picture; decodeAll at the end of the run decodes it.
        if (VideoReceiver* video = videos.getReceiver(header.streamId))
            video->packetReceived(header.sequence, header.streamId, header.name, DatagramType::VideoFrame,
                                  header.flagByte, header.flagWord, message.data(), size, source);
        break;
    case DatagramType::ChannelData:
        AudioMixer::getInstance()->addRawData(int32_t(header.sequence), header.streamId, header.name, message.data(),
                                              size, source);
        break;
    default:
        break;
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Synchronous: the Receiver decodes on this thread and starts no workers.
    auto link = std::make_shared<SessionLink>();
    link->setSynchronous(true);
    // The key and iv are those make_seeds encrypts with, so its server seeds decrypt to the
    // messages they were made from.
    link->getDatagrams().setupCipher(fuzzinput::key, fuzzinput::iv);
    Receiver* receiver = new Receiver(link);
    receiver->setLatency(0, 30, true);
    VideoRegistry videos;

    // A writable copy of each record's datagram: decryption works in place, and libFuzzer's input
    // must not be changed.
    uint8_t datagram[DatagramHeader::Size + 1500];
    while (size >= fuzzinput::recordHeaderBytes)
    {
        const bool lan = (data[0] & fuzzinput::fromLan) != 0;
        // Low byte first: 0x2c then 0x01 give 300.
        size_t length = size_t(data[1]) | size_t(data[2]) << 8;
        data += fuzzinput::recordHeaderBytes;
        size -= fuzzinput::recordHeaderBytes;
        // The stated length is only a wish: 65535 with 40 bytes left takes 40. When the buffer is
        // the limit, the bytes beyond it are read as the next record.
        length = std::min({length, size, sizeof(datagram)});
        std::memcpy(datagram, data, length);
        data += length;
        size -= length;
        // Shorter ones are control datagrams, which carry no header.
        if (length < DatagramHeader::Size)
            continue;
        uint8_t* payload = datagram + DatagramHeader::Size;
        const uint32_t payloadLength = uint32_t(length - DatagramHeader::Size);
        if (!lan)
            link->getDatagrams().decrypt(datagram, payload, payloadLength);
        const DatagramHeader header = DatagramHeader::read(datagram);
        const StreamSource source = lan ? StreamSource::Lan : StreamSource::Server;
        link->getDatagrams().reassemble(source, header, datagram, payload, payloadLength, "127.0.0.1", 16000);
        ReassembledMessage message;
        StreamSource from;
        // A datagram may complete no message or several, so the link is drained before the next
        // record.
        while (link->getDatagrams().takeMessage(message, from))
            dispatch(*receiver, videos, message.header, message.data, from);
    }
    while (videos.decodeAll())
    {
    }
    std::vector<PulledAudio> pulled;
    receiver->pullAudio(256, pulled);
    // No worker runs: the Receiver is freed here.
    receiver->stopAll();
    // The mixer is a singleton that dispatch may have filled. Deleting it keeps one input's
    // channel data out of the next run, so that a finding can be reproduced from its input alone.
    AudioMixer::deleteInstance();
    return 0;
}
