#pragma once

#include "engine/session/PellimoreClient.h"
#include "engine/session/SessionObserver.h"
#include "tests/support/RefService.h"
#include "tests/support/TestDatagramCodec.h"
#include "tests/support/UdpPeer.h"

#include <chrono>
#include <memory>
#include <thread>

// Creates a session of this process's client whose reply points it at the benchmark's own
// session server (server); the running client, or null when it did not start within 10 s.
inline std::shared_ptr<PellimoreClient> startBenchSession(RefService& service, const TestDatagramCodec& wire,
                                                          UdpPeer& server, SessionObserver& observer,
                                                          int sampleRate, int frames)
{
    RefService::Reply reply;
    reply.body = wire.replyJson(server.port(), sampleRate, frames);
    service.setNextReply(reply);
    std::shared_ptr<PellimoreClient> client = PellimoreClient::getInstance();
    client->setObserver(&observer);
    client->createSession("bench", "0123456789abcdef0123456789abcdef", sampleRate, frames, 24, 105, "de_DE", false,
                          "");
    for (int i = 0; i < 10000 && client->getStopState() != ClientRunState::Running; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return client->getStopState() == ClientRunState::Running ? client : nullptr;
}
