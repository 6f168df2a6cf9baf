#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/codec/EncoderObserver.h"
#include "engine/core/PLCriticalSection.h"
#include "engine/core/PLThread.h"
#include "engine/session/SenderWorkerThread.h"
#include "engine/session/SessionLink.h"

// The send side of the session's audio: one worker and encoder per local stream; every
// packet goes to the session server under the label of the stream's mixer channel.
//
// Making an encoder and starting a thread take milliseconds, too long for the audio thread:
// a few workers are made ahead (when the block size is set, and again by prepareWorkers on
// the network thread), and a stream's first block takes one of them.
//
// Every stream's blocks are encoded and sent on its worker's thread, woken at once by each
// block, synchronous sessions included: libFLAC's per-block set-up allocates, which the audio
// thread must not, and the frame still leaves within the block it belongs to.
//
// Lifetime: the client makes it and, when it ends, calls stopAll and forgets it. The
// Sender then deletes itself once its last worker thread has ended, or inside stopAll when
// no worker thread runs (failed starts, no streams) or the session is synchronous (stopAll
// then waits for its workers, which end at once).
class Sender : public PLThreadObserver, public EncoderObserver
{
public:
    // Workers kept ready: streams that may start at once (the "Send" channel and the
    // channels routed to "Session") before the network thread makes more.
    static constexpr size_t readyWorkers = 8;

    // Packets go out through the link; one made on its own sends nowhere.
    explicit Sender(std::shared_ptr<SessionLink> link = std::make_shared<SessionLink>());
    ~Sender() override;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // The FLAC block size of encoders made from now on; the workers made ahead are made
    // again for it. Called once the session's codec and mode are known.
    void setSamplesPerBuffer(int n);
    // Makes the ready workers that streams have taken since; off the audio thread.
    void prepareWorkers();
    // Audio thread: copies the block and queues it for the stream's worker (taken on the
    // stream's first block), which wakes at once to encode and send it.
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
    using WorkerMap = std::map<int, Worker>;

    // A worker for the session's codec, made on the calling thread; empty for a codec
    // without an encoder.
    WorkerMap::node_type makeWorker();
    // Stops the ready workers; those without a thread are deleted. Under the lock.
    void dropReadyWorkers();

    const std::shared_ptr<SessionLink> link;
    WorkerMap workers;
    // Map nodes holding ready workers: taking one into workers allocates nothing.
    std::vector<WorkerMap::node_type> ready;
    // Ready workers being stopped, until their threads report the end.
    std::vector<Worker> retiring;
    std::atomic<bool> readyWanted{false};
    // Set by stopAll: from then on the end of the last worker deletes the Sender.
    bool stopped = false;
    // Set by a stopAll that waits for the worker threads and then deletes the Sender itself.
    bool stopWaiting = false;
    // Worker threads started whose end has not been reported yet.
    std::atomic<int> liveThreads{0};
    PLCriticalSection lock;
    int samplesPerBuffer = -1;
};
