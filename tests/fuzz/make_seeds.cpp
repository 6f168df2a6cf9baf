// Writes the fuzzer's first corpus: real messages of every type, cut into datagrams by the
// engine's own sending path (encrypted for the server, clear for the LAN), as the
// network thread would receive them. Usage: make_seeds <folder>
#include "engine/codec/CodecFactory.h"
#include "engine/net/DatagramType.h"
#include "engine/net/Socket.h"
#include "engine/session/DatagramLink.h"
#include "engine/video/VideoSender.h"
#include "tests/fuzz/FuzzInput.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// Packets an encoder produced.
struct Packets : EncoderObserver
{
    // Copies the packet, as the list is read after the encoder's call has ended.
    void encoded(uint32_t, const uint8_t* data, uint32_t length, uint32_t) override
    {
        list.emplace_back(data, data + length);
    }
    std::vector<std::vector<uint8_t>> list;
};

// Encodes eight blocks of a quiet sine and returns what the encoder reported through the observer,
// one entry per call. The packets are declared before the encoder and so outlive it, which keeps
// the observer pointer valid until the encoder is destroyed.
std::vector<std::vector<uint8_t>> encodedAudio(int codec)
{
    Packets packets;
    std::unique_ptr<Encoder> encoder = createEncoder(codec, &packets, 256, 48000, 24);
    std::vector<float> left(256), right(256);
    for (int block = 0; block < 8; ++block)
    {
        // The phase runs on across blocks: block 1 starts at sample 256, phase 12.8, where block 0
        // left off, so there is no jump at the seams.
        for (int i = 0; i < 256; ++i)
            left[i] = right[i] = 0.5f * std::sin(0.05f * float(block * 256 + i));
        encoder->encode(7, left.data(), right.data(), 256);
    }
    return packets.list;
}

// Receives what the engine's socket sent, on a loopback port of its own.
class Capture
{
public:
    // Binds to port 0, which lets the system choose a free port, then reads the chosen one back
    // with getsockname for the sending socket to connect to.
    Capture()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t length = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
        // A datagram that does not arrive makes recv fail after one second instead of blocking the
        // tool for good.
        timeval wait{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    }
    ~Capture() { close(fd); }

    bool receive(std::vector<uint8_t>& datagram)
    {
        // Room for the longest datagram expected; the vector is cut to the received size
        // afterwards.
        datagram.resize(2000);
        const ssize_t n = recv(fd, datagram.data(), datagram.size(), 0);
        if (n < 0)
            return false;
        datagram.resize(size_t(n));
        return true;
    }

    int port = 0;

private:
    int fd = -1;
};

class NoObserver : public SocketObserver
{
public:
    void datagramReceived(Socket*, const uint8_t*, uint32_t, const std::string&, int) override {}
    void socketEvent() override {}
};
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make_seeds <folder>\n");
        return 1;
    }
    Capture capture;
    NoObserver observer;
    auto socket = std::make_shared<Socket>(Socket::NetworkProtocol::Udp, &observer);
    socket->connect("127.0.0.1", capture.port);
    DatagramLink link;
    link.setupCipher(fuzzinput::key, fuzzinput::iv);
    link.setSendSocket(socket);

    std::vector<std::pair<DatagramType, std::vector<uint8_t>>> messages;
    for (auto& p : encodedAudio(105))
        messages.emplace_back(DatagramType::FlacAudio, std::move(p));
    for (auto& p : encodedAudio(85))
        messages.emplace_back(DatagramType::VorbisAudio, std::move(p));
    messages.emplace_back(DatagramType::PcmAudio, std::vector<uint8_t>(256 * 8, 0x3e));
    VideoSender video;
    // A smooth picture: its keyframe fits a few datagrams.
    std::vector<uint8_t> picture(160 * 120 * 3), frame;
    // Each pixel is grey, its column plus its row: column 10, row 5 gives 15 in all three bytes.
    // The sum wraps at 256, so the last pixel, 159 + 119 = 278, becomes 22.
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = uint8_t(i % (160 * 3) / 3 + i / (160 * 3));
    if (video.encodeFrame(picture.data(), 160, 120, 160 * 3, frame))
        messages.emplace_back(DatagramType::VideoFrame, frame);
    messages.emplace_back(DatagramType::ChannelData, std::vector<uint8_t>{3, 0, 0, 0, 0x90, 60, 100});

    int written = 0;
    // The first pass sends encrypted, the second in clear, matching the source byte written with
    // each record.
    for (const bool lan : {false, true})
    {
        // A seed per type: all of its messages, each cut into its datagrams.
        for (DatagramType type : {DatagramType::FlacAudio, DatagramType::VorbisAudio, DatagramType::PcmAudio,
                                  DatagramType::VideoFrame, DatagramType::ChannelData})
        {
            std::vector<uint8_t> seed;
            for (const auto& m : messages)
            {
                if (m.first != type)
                    continue;
                link.sendData(socket.get(), "0.0.0.0", 0, m.second.data(), uint32_t(m.second.size()), 7, "Seed", 0,
                              uint8_t(type), !lan);
                // Runs the socket's waiting commands on this thread, as no network thread does it
                // here. This must come before receiving, or there would be nothing to capture.
                while (socket->processCommands())
                {
                }
                std::vector<uint8_t> datagram;
                // Expects one datagram per started MaxFragmentPayload of the message: one byte
                // more than that makes two. Knowing the count avoids waiting out the receive
                // timeout after the last fragment.
                for (uint32_t sent = 0; sent < m.second.size(); sent += DatagramHeader::MaxFragmentPayload)
                {
                    if (!capture.receive(datagram))
                        break;
                    // The record layout the fuzz target reads back: source byte, length low byte
                    // first, datagram. A datagram of 1000 bytes has the length bytes 0xe8, 0x03.
                    // Capture takes at most 2000 bytes, so the length fits 16 bits.
                    seed.push_back(lan ? fuzzinput::fromLan : 0);
                    seed.push_back(uint8_t(datagram.size()));
                    seed.push_back(uint8_t(datagram.size() >> 8));
                    seed.insert(seed.end(), datagram.begin(), datagram.end());
                }
            }
            // The source and the type's number make each name distinct, so no seed overwrites
            // another of the same run. The folder must exist already: ofstream does not create it.
            const std::string path =
                std::string(argv[1]) + "/" + (lan ? "lan-" : "server-") + std::to_string(int(type));
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(seed.data()),
                                                       std::streamsize(seed.size()));
            ++written;
        }
    }
    std::printf("%d seeds written to %s\n", written, argv[1]);
    return 0;
}
