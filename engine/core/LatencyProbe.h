#pragma once
#include <atomic>
#include <cstdint>

// Marks where a block of audio is on its way from Sender::send to Receiver::pullAudio, for
// the latency benchmark. Nothing is recorded unless a program installs a recorder; then a
// mark costs one relaxed load.
class LatencyProbe
{
public:
    enum Stage : int
    {
        Sent = 0,     // Sender::send took a block (key: stream id)
        Encoded = 1,  // an encoded packet got its last datagram's sequence (key: sequence)
        OnWire = 2,   // the datagram left the socket (key: sequence)
        Received = 3, // a message's last datagram arrived and was decrypted (key: sequence)
        Decoded = 4,  // its audio entered the jitter queue (key: sequence)
        Pulled = 5,   // its audio was handed to the audio callback (key: sequence)
    };
    // Called on the thread that reaches the stage; must not block.
    using Recorder = void (*)(Stage stage, uint32_t key);

    static void install(Recorder recorder) { installed.store(recorder, std::memory_order_release); }
    static void mark(Stage stage, uint32_t key)
    {
        if (Recorder r = installed.load(std::memory_order_relaxed))
            r(stage, key);
    }

private:
    static std::atomic<Recorder> installed;
};
