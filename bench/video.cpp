// Encode and decode cost of the video path for 640x480 camera pictures: encode time per
// picture (BGR to I420 and VP8 at the real-time deadline, as on the camera thread), decode
// time per picture (VP8 and I420 to BGR, as on the VideoThread), and the frame rates they
// allow. Medians of several runs over a moving synthetic picture.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "engine/video/VideoReceiver.h"
#include "engine/video/VideoReceiverObserver.h"
#include "engine/video/VideoSender.h"

namespace
{
constexpr int Width = 640;
constexpr int Height = 480;
constexpr int FramesPerRun = 150;
constexpr int Runs = 5;

// A colour gradient with a textured square that moves across it, like a camera picture
// of someone moving in front of a still background.
void drawPicture(std::vector<uint8_t>& pixels, int t)
{
    const int boxX = (t * 7) % (Width - 160);
    const int boxY = 100 + (t * 3) % 200;
    for (int row = 0; row < Height; ++row)
        for (int col = 0; col < Width; ++col)
        {
            uint8_t* p = &pixels[(row * Width + col) * 3];
            const bool inBox = col >= boxX && col < boxX + 160 && row >= boxY && row < boxY + 160;
            p[0] = static_cast<uint8_t>(inBox ? ((col ^ row) & 0x1F) * 8 : 255 * col / Width);
            p[1] = static_cast<uint8_t>(inBox ? 60 : 255 * row / Height);
            p[2] = static_cast<uint8_t>(inBox ? 200 : 90);
        }
}

class CountingObserver : public VideoReceiverObserver
{
public:
    void videoFrameDecoded(uint32_t, const uint8_t* pixels, int width, int height) override
    {
        checksum += pixels[(width * height * 3) / 2];
        ++pictures;
    }
    unsigned checksum = 0;
    int pictures = 0;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
}

int main()
{
    std::vector<std::vector<uint8_t>> pictures(FramesPerRun, std::vector<uint8_t>(Width * Height * 3));
    for (int t = 0; t < FramesPerRun; ++t)
        drawPicture(pictures[t], t);

    // The codecs name themselves on standard output at set-up; only the figures go there.
    std::fflush(stdout);
    const int figures = dup(STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);

    std::vector<double> encodeMs, decodeMs, frameBytes;
    int decodedPictures = 0;
    for (int run = 0; run < Runs; ++run)
    {
        VideoSender sender;
        VideoReceiver receiver;
        CountingObserver observer;
        receiver.setObserver(&observer);
        std::vector<std::vector<uint8_t>> messages(FramesPerRun);

        const auto encodeStart = std::chrono::steady_clock::now();
        for (int t = 0; t < FramesPerRun; ++t)
            sender.encodeFrame(pictures[t].data(), Width, Height, Width * 3, messages[t]);
        encodeMs.push_back(millisecondsSince(encodeStart) / FramesPerRun);

        double bytes = 0;
        for (const std::vector<uint8_t>& m : messages)
            bytes += static_cast<double>(m.size());
        frameBytes.push_back(bytes / FramesPerRun);

        // Decoding one frame at a time, as the VideoThread does.
        const auto decodeStart = std::chrono::steady_clock::now();
        for (int t = 0; t < FramesPerRun; ++t)
        {
            receiver.packetReceived(static_cast<uint32_t>(t), 1, "Video", DatagramType::VideoFrame, 0, 0,
                                    messages[t].data(), static_cast<uint32_t>(messages[t].size()),
                                    StreamSource::Server);
            receiver.decodeNext();
        }
        decodeMs.push_back(millisecondsSince(decodeStart) / FramesPerRun);
        decodedPictures += observer.pictures;
    }

    std::fflush(stdout);
    dup2(figures, STDOUT_FILENO);
    close(devNull);
    close(figures);

    const double encode = median(encodeMs);
    const double decode = median(decodeMs);
    std::printf("video_encode_640x480 %.3f ms\n", encode);
    std::printf("video_encode_fps_640x480 %.1f frames/s\n", 1000.0 / encode);
    std::printf("video_decode_640x480 %.3f ms\n", decode);
    std::printf("video_decode_fps_640x480 %.1f frames/s\n", 1000.0 / decode);
    std::printf("video_frame_size_640x480 %.0f bytes\n", median(frameBytes));
    std::printf("video_decoded_share %.3f ratio\n", double(decodedPictures) / (Runs * FramesPerRun));
    return 0;
}
