/*
 * Forwards the audio road's calls to the session client: pulls go to its receiver, session audio
 * to its sender and LAN blocks to the client itself, while liveness and rate are read afresh on
 * each call.
 */
#include "app/ClientSessionAudio.h"

#include "engine/session/Sender.h"

// The client member is declared first, so it is set before the sender and receiver are fetched
// through it; the parameter is already moved from by then.
ClientSessionAudio::ClientSessionAudio(std::shared_ptr<PellimoreClient> sessionClient, int rate)
    : client(std::move(sessionClient)), sender(client->getSender()), receiver(client->getReceiver()),
      preparedRate(rate)
{
}

bool ClientSessionAudio::isLive(bool threadRunning, SessionRole role, ClientRunState state)
{
    // The state counts for a creator only: role None passes on the thread alone, as a joiner does.
    return threadRunning && (role != SessionRole::Creator || state == ClientRunState::Running);
}

bool ClientSessionAudio::isLive()
{
    return isLive(client->isRunning(), client->getRole(), client->getStopState());
}

int ClientSessionAudio::getSessionRate()
{
    // The settings are complete once the session loop runs.
    return client->getStopState() == ClientRunState::Running ? client->getSettings().sampleRate : preparedRate;
}

bool ClientSessionAudio::pullAudio(int frames, std::vector<PulledAudio>& result)
{
    return receiver->pullAudio(frames, result);
}

void ClientSessionAudio::send(int streamId, const float* left, const float* right, int count)
{
    sender->send(streamId, left, right, count);
}

void ClientSessionAudio::sendToLanPeer(uint32_t streamId, const char* name, uint16_t flagWord, const uint8_t* data,
                                       uint32_t length)
{
    client->sendToLanPeer(streamId, name, flagWord, data, length);
}
