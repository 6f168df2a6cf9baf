#pragma once
#include <cstdint>
#include <map>
#include <memory>

#include "engine/codec/EncoderObserver.h"
#include "engine/core/PLCriticalSection.h"
#include "engine/core/PLThread.h"
#include "engine/session/SenderWorkerThread.h"
#include "engine/session/SessionLink.h"

// The send side of the session's audio: one worker and encoder per local stream; every
// packet goes to the session server under the label of the stream's mixer channel.
//
// Lifetime: the client makes it and, when it ends, calls stopAll and forgets it. The
// Sender then deletes itself once its last worker thread has ended, or at once inside
// stopAll when no worker thread runs (synchronous sessions, failed starts, no streams).
class Sender : public PLThreadObserver, public EncoderObserver
{
public:
    // Packets go out through the link; one made on its own sends nowhere.
    explicit Sender(std::shared_ptr<SessionLink> link = std::make_shared<SessionLink>());
    ~Sender() override;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // The FLAC block size of encoders made from now on.
    void setSamplesPerBuffer(int n);
    // Audio thread: copies the block and queues it for the stream's worker (made on the
    // stream's first block); a synchronous session encodes and sends it before returning.
    void send(int streamId, const float* left, const float* right, int sampleCount);
    // Encoder: sends the packet to the session server.
    void encoded(uint32_t streamId, const uint8_t* data, uint32_t length, uint32_t sampleCount) override;

    // Tells every worker to stop; may delete the Sender before it returns, so the caller
    // must not touch it afterwards.
    void stopAll();
    void threadFinished(PLThread* thread) override;

private:
    struct Worker
    {
        std::unique_ptr<SenderWorkerThread> thread;
        bool started;  // a thread runs it, and will report its end
    };

    const std::shared_ptr<SessionLink> link;
    std::map<int, Worker> workers;
    PLCriticalSection lock;
    int samplesPerBuffer = -1;
};
