#pragma once
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

// The camera thread of a peer program: at its pace it hands a synthetic camera picture
// (SyntheticPicture, rows padded as cameras often deliver them, each stamped with its index
// from 0 on) to the session client's VideoSender::sendFrame, as the camera listener does,
// while the session runs.
class PeerCamera
{
public:
    // When the pictures go. The sender stamps a message with the time it leaves, after
    // encoding: a picture that took long to encode leaves late, and a camera may change its
    // rate.
    struct Pace
    {
        int intervalMs = 33;
        // Non-zero: every lateEvery-th picture (1 in 10 is the sender's keyframe distance: a
        // keyframe that takes long to encode) leaves lateMs late; the next keeps its time.
        int lateEvery = 0;
        int lateMs = 0;
        // Non-zero: the interval switches between intervalMs and otherIntervalMs every
        // switchEvery pictures.
        int switchEvery = 0;
        int otherIntervalMs = 0;
    };

    PeerCamera(int width, int height, const Pace& pace);
    ~PeerCamera();

    PeerCamera(const PeerCamera&) = delete;
    PeerCamera& operator=(const PeerCamera&) = delete;

    // Starts the thread: it sends that many pictures, or goes on until stop() when negative.
    void start(long pictures = -1);
    void stop();
    // Pictures handed to the sender so far.
    long sent() const { return sentCount.load(); }

private:
    void run(long pictures);

    const int width;
    const int height;
    const int lineStride;
    const Pace pace;
    // The pictures of one cycle of the moving bar, made once: a fresh megabyte each picture
    // starved the other peers' video on a small machine. Each is stamped with the index of
    // the picture it becomes, which overwrites the whole code.
    std::vector<std::vector<uint8_t>> cycle;
    std::atomic<bool> quit{false};
    std::atomic<long> sentCount{0};
    std::thread thread;
};
