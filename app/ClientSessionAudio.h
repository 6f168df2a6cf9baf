#pragma once

#include "app/SessionAudio.h"
#include "engine/session/PellimoreClient.h"

#include <memory>

class Sender;

// The session client as the audio road sees it. Made and destroyed on the message thread, so
// that the audio thread never drops the last handle on the client (whose destructor, with
// those of its Sender and Receiver, must not run there).
class ClientSessionAudio : public SessionAudio
{
public:
    // preparedRate stands for the session's rate until the client's session loop runs.
    ClientSessionAudio(std::shared_ptr<PellimoreClient> client, int preparedRate);

    // A creator's client plays once its session loop runs and until it is told to stop; a
    // joiner's while its network thread runs.
    static bool isLive(bool threadRunning, SessionRole role, ClientRunState state);

    bool isLive() override;
    int getSessionRate() override;
    bool pullAudio(int frames, std::vector<PulledAudio>& result) override;
    void send(int streamId, const float* left, const float* right, int count) override;
    void sendToLanPeer(uint32_t streamId, const char* name, uint16_t flagWord, const uint8_t* data,
                       uint32_t length) override;

private:
    std::shared_ptr<PellimoreClient> client;
    // Made here, not on the audio thread; valid while the client is held.
    Sender* sender;
    Receiver* receiver;
    int preparedRate;
};
