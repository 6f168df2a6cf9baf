#include "engine/session/Sender.h"

#include <string>

#include "engine/codec/CodecFactory.h"
#include "engine/core/WorkerMap.h"
#include "engine/mixer/AudioMixer.h"

Sender::Sender(std::shared_ptr<SessionLink> link) : link(std::move(link)) {}

Sender::~Sender() = default;

void Sender::setSamplesPerBuffer(int n)
{
    ScopedCriticalSection guard(&lock);
    samplesPerBuffer = n;
}

void Sender::send(int streamId, const float* left, const float* right, int sampleCount)
{
    auto block = std::make_unique<PLAudioBuffer>(streamId, left, right, sampleCount);
    const bool synchronous = link->isSynchronous();
    ScopedCriticalSection guard(&lock);
    auto found = workers.find(streamId);
    if (found == workers.end())
    {
        const SessionSettings& settings = link->getSettings();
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
    link->getDatagrams().sendToServer(data, length, streamId, name.c_str(),
                                      static_cast<uint8_t>(link->getSettings().codec & 0xff));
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
