#pragma once

#include <array>
#include <cstdint>
#include <string>

// One session as the service describes it: filled by the create or join request,
// held by the session client and copied by the session display.
struct SessionSettings
{
    std::string version;
    std::string username;
    std::string ip;
    uint16_t port = 0;
    std::string sessionId;
    std::string sessionPw;
    int32_t codec = 0;
    int32_t sampleRate = 0;
    int32_t samplesPerBuffer = 0;
    int32_t bitDepth = 0;
    std::string message;
    std::array<std::string, 3> vorbisBuffer;
    std::string aesKey;
    std::string aesIv;
};
