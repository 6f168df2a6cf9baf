#include "engine/session/Sender.h"

#include <string>

#include "engine/core/LatencyProbe.h"
#include "engine/core/WorkerMap.h"
#include "engine/mixer/AudioMixer.h"
#include "engine/session/PellimoreClient.h"

Sender::Sender() = default;

Sender::~Sender() = default;

void Sender::setSamplesPerBuffer(int n)
{
    ScopedCriticalSection guard(&lock);
    samplesPerBuffer = n;
}

void Sender::send(int streamId, const float* left, const float* right, int sampleCount)
{
    LatencyProbe::mark(LatencyProbe::Sent, static_cast<uint32_t>(streamId));
    auto block = std::make_unique<PLAudioBuffer>(streamId, left, right, sampleCount);
    std::shared_ptr<PellimoreClient> client = PellimoreClient::getInstance();
    const bool synchronous = client->isSynchronous();
    ScopedCriticalSection guard(&lock);
    auto found = workers.find(streamId);
    if (found == workers.end())
    {
        const SessionSettings& settings = client->getSettings();
        auto thread = std::make_unique<SenderWorkerThread>(
            this, createEncoder(settings.codec, this, samplesPerBuffer, settings.sampleRate, settings.bitDepth));
        const bool started = !synchronous && thread->hasEncoder() && thread->start();
        found = workers.emplace(streamId, Worker{std::move(thread), started}).first;
    }
    SenderWorkerThread& worker = *found->second.thread;
    // A codec without an encoder: nothing could ever take the block.
    if (!worker.hasEncoder())
        return;
    worker.enqueue(std::move(block));
    if (synchronous)
        worker.processQueue();
}

void Sender::encoded(uint32_t streamId, const uint8_t* data, uint32_t length, uint32_t sampleCount)
{
    if (length == 0)
        return;
    std::string name = "Unknown";
    {
        std::shared_ptr<AudioMixer> mixer = AudioMixer::getInstance();
        ScopedCriticalSection guard(&mixer->getLock());
        if (Channel* channel = mixer->getChannel(streamId))
            name = channel->label;
    }
    std::shared_ptr<PellimoreClient> client = PellimoreClient::getInstance();
    client->sendData(client->getSendSocket(), "0.0.0.0", 0, data, length, streamId, name.c_str(), 0,
                     static_cast<uint8_t>(client->getSettings().codec & 0xff), true);
}

void Sender::stopAll()
{
    bool last;
    {
        ScopedCriticalSection guard(&lock);
        last = stopWorkers(workers);
    }
    // Otherwise the last worker to end deletes the Sender.
    if (last)
        delete this;
}

void Sender::threadFinished(PLThread* thread)
{
    bool last;
    {
        ScopedCriticalSection guard(&lock);
        last = releaseWorker(workers, thread);
    }
    if (last)
        delete this;
}
