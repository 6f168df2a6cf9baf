#pragma once

#include "engine/session/Receiver.h"

#include <cstdint>
#include <vector>

// What the audio road needs of the running session: whether it plays, its rate, the received
// audio, and the two ways out (the session server and the LAN peer). Audio thread, except
// construction and destruction.
class SessionAudio
{
public:
    virtual ~SessionAudio() = default;

    // The road runs only while this holds.
    virtual bool isLive() = 0;
    // The session's sample rate; 0 or less while unknown.
    virtual int getSessionRate() = 0;
    virtual bool pullAudio(int frames, std::vector<PulledAudio>& result) = 0;
    virtual void send(int streamId, const float* left, const float* right, int count) = 0;
    virtual void sendToLanPeer(uint32_t streamId, const char* name, uint16_t flagWord, const uint8_t* data,
                               uint32_t length) = 0;
};
