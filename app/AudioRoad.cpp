#include "app/AudioRoad.h"

#include "engine/core/PLBuffer.h"
#include "engine/mixer/Channel.h"
#include "engine/mixer/MidiRecords.h"
#include "ui/mixer/AudioMixerComponent.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Streams and routed blocks the lists hold without growing.
constexpr size_t expectedStreams = 64;
// Room for the MIDI of one raw-data message without growing.
constexpr size_t midiBytes = 4096;
// Room for a channel label copied out of the mixer.
constexpr size_t labelBytes = 256;
// Frames the interpolators can leave unused in a block: a few, since each pull tops them up
// to one frame more than a block spans.
constexpr int carryRoom = 4;

// Set while this thread runs a device block of the road.
thread_local const AudioRoad* roadOfThisThread = nullptr;

void fitBuffer(juce::AudioBuffer<float>& buffer, int frames)
{
    buffer.setSize(2, frames, false, false, true);
}
} // namespace

AudioRoad::AudioRoad(AudioMixerComponent& view) : mixerView(view)
{
    for (auto* channel : { &masterView, &sendView, &satelliteView })
        channel->label.reserve(labelBytes);
}

AudioRoad::~AudioRoad() = default;

void AudioRoad::prepare(std::unique_ptr<SessionAudio> sessionAudio, int rate, int maxBlock)
{
    session = std::move(sessionAudio);
    mixer = AudioMixer::getInstance();
    deviceRate = rate;
    const int block = std::max(1, maxBlock);
    // The session side is pulled at the session's rate: up to one block more than that ratio.
    const int pulledMax = std::max(block, pulledFrames(block, rateRatio(session->getSessionRate(), rate)) + 1);
    chainBlockLimit.store(pulledMax);

    midiBuffer.ensureSize(midiBytes);
    for (auto* buffer : { &outputMix, &inputCopy, &limitedSend })
        fitBuffer(*buffer, block);
    fitBuffer(chainScratch.audio, pulledMax);
    chainScratch.noMidi.ensureSize(midiBytes);
    pulled.reserve(expectedStreams);
    routed.reserve(expectedStreams + 1);
    masterMix.allocateChannels(pulledMax);
    masterMix.name = "Master";
    resampled.allocateChannels(block);
    resampled.name = "Master";
    fitBuffer(resampleInput, pulledMax + carryRoom);
    carried = 0;
    for (auto* work : { &sendInput, &sendMix, &sendOut })
        work->allocateChannels(block);
    payload.reserve(size_t(pulledMax) * 2 * sizeof(float));
}

void AudioRoad::release()
{
    session.reset();
    mixer.reset();
}

int AudioRoad::pulledFrames(int n, double ratio)
{
    return static_cast<int>(std::ceil(static_cast<double>(n) * ratio));
}

double AudioRoad::rateRatio(int sessionRate, int rate)
{
    // An unknown rate plays unresampled rather than dividing by zero.
    if (sessionRate <= 0 || rate <= 0)
        return 1.0;
    return static_cast<double>(sessionRate) / static_cast<double>(rate);
}

float AudioRoad::toDb(float value)
{
    if (! (value > 0.0f) || ! std::isfinite(value))
        return -100.0f;
    return std::max(-100.0f, 20.0f * std::log10(value));
}

float AudioRoad::decadeLevel(float peakLeft, float peakRight)
{
    // Halved before they are added: two peaks in the upper half of the float range overflow
    // their sum.
    const float mean = peakRight * 0.5f + peakLeft * 0.5f;
    // Not finite counts as silence.
    if (! std::isfinite(mean) || mean < 1.0f)
        return -100.0f;
    // The whole part stays a float: no integer holds the largest peaks.
    const float whole = std::trunc(mean);
    return std::max(-100.0f, 20.0f * static_cast<float>(static_cast<int>(std::log10(whole))));
}

float AudioRoad::limitingGain(float levelDb)
{
    const float x = -levelDb - 0.001f;
    return x > -100.0f ? std::pow(10.0f, x * 0.05f) : 0.0f;
}

void AudioRoad::boundOutput(juce::AudioBuffer<float>& out)
{
    const int n = out.getNumSamples();
    float peaks[2] = { 0.0f, 0.0f };
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* samples = out.getReadPointer(ch);
        for (int i = 0; i < n; ++i)
        {
            if (! std::isfinite(samples[i]))
            {
                out.clear();
                return;
            }
            peaks[ch] = std::max(peaks[ch], std::fabs(samples[i]));
        }
    }
    // The limiter keeps a mean peak below the decade above full scale: only what it did not
    // measure gets there.
    const float level = decadeLevel(peaks[0], peaks[1]);
    if (level >= 20.0f)
        out.applyGain(limitingGain(level));
}

void AudioRoad::readChannel(int channelId, ChannelView& view)
{
    ScopedCriticalSection guard(&mixer->getLock());
    const Channel* channel = mixer->getChannel(static_cast<uint32_t>(channelId));
    view.exists = channel != nullptr;
    if (channel == nullptr)
        return;
    view.enabled = channel->enabled;
    view.routing = channel->routing;
    view.satelliteTarget = channel->satelliteTarget;
    view.label.assign(channel->label, 0, std::min(channel->label.size(), labelBytes));
}

void AudioRoad::process(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int n)
{
    const bool live = mixer != nullptr && session != nullptr;
    if (live)
    {
        roadOfThisThread = this;
        midiBuffer.clear();
        collectMidi(midiBuffer);
    }
    if (! live || ! session->isLive() || numOutputs < 2 || n <= 0)
    {
        // Silence rather than whatever the device's buffers held.
        for (int ch = 0; ch < numOutputs; ++ch)
            if (outputs[ch] != nullptr && n > 0)
                juce::FloatVectorOperations::clear(outputs[ch], n);
        roadOfThisThread = nullptr;
        return;
    }

    fitBuffer(outputMix, n);
    outputMix.clear();
    renderReceivePath(outputMix, midiBuffer);

    if (inputs != nullptr && numInputs >= 2 && inputs[0] != nullptr && inputs[1] != nullptr)
    {
        fitBuffer(inputCopy, n);
        inputCopy.copyFrom(0, 0, inputs[0], n);
        inputCopy.copyFrom(1, 0, inputs[1], n);
        renderSendPath(inputCopy, midiBuffer);
    }

    for (int ch = 0; ch < 2; ++ch)
        if (outputs[ch] != nullptr)
            juce::FloatVectorOperations::copy(outputs[ch], outputMix.getReadPointer(ch), n);

    sendSessionBuffers();
    sendSatelliteBuffers();
    mixer->clearBuffers();
    roadOfThisThread = nullptr;
}

void AudioRoad::collectMidi(juce::MidiBuffer& midi)
{
    const std::unique_ptr<PLBuffer> message = mixer->popRawData();
    if (! message)
        return;
    // The records carry no time: each plays at the start of the block.
    forEachMidiRecord(message->data.get(), message->length, [&midi](const uint8_t* bytes, int32_t length) {
        midi.addEvent(bytes, length, 0);
    });
}

void AudioRoad::renderReceivePath(juce::AudioBuffer<float>& out, juce::MidiBuffer& midi)
{
    const int n = out.getNumSamples();
    const double r = rateRatio(session->getSessionRate(), deviceRate);
    // The interpolators take about n x r frames a block, one more where rounding in their
    // position tips over; the frames they leave are carried, so only the rest is pulled.
    const int wanted = r == 1.0 ? n : pulledFrames(n, r) + 1;
    const int m = std::max(0, wanted - carried);

    pulled.clear();
    session->pullAudio(m, pulled);
    for (const auto& stream : pulled)
    {
        // The Receiver's block, valid until the next pull: the mixer holds it until clearBuffers.
        mixer->addBuffer(stream.buffer, stream.queueLength, ChannelRouting::Master);
        mixerView.updateLevel(*stream.buffer);
        mixerView.setBufferFill(stream.buffer->streamId, stream.queueLength);
    }
    pulled.clear();

    const int masterId = mixer->getChannelId("Master");
    readChannel(masterId, masterView);
    PLAudioBuffer& mix = masterMix;
    mix.allocateChannels(m);
    mix.streamId = masterId;
    mix.flagWord = 0;
    mixer->mixIntoChannel(mix);
    processBufferChain(masterId, mix, midi);

    PLAudioBuffer* played = &mix;
    if (r != 1.0 || carried > 0)
    {
        resampleMaster(mix, n, r);
        played = &resampled;
    }

    const float level = decadeLevel(mix.getPeakLevel(0), mix.getPeakLevel(1));
    const float gain = limitChannelGain(masterId, level);
    mixerView.updateLevel(*played);

    if (masterView.exists && masterView.enabled)
    {
        if (masterView.routing == ChannelRouting::Satellite)
            sendToSatellite(masterView.satelliteTarget, masterView.label, *played);
        out.copyFrom(0, 0, played->left.get(), n);
        out.copyFrom(1, 0, played->right.get(), n);
        out.applyGain(gain);
        boundOutput(out);
    }
    else
        out.clear();
}

void AudioRoad::resampleMaster(const PLAudioBuffer& mix, int n, double ratio)
{
    const int available = carried + mix.sampleCount;
    // Only a block longer than prepared for grows the input; the carried frames stay.
    if (resampleInput.getNumSamples() < available)
        resampleInput.setSize(2, available, true, false, true);
    float* input[2] = { resampleInput.getWritePointer(0), resampleInput.getWritePointer(1) };
    std::copy(mix.left.get(), mix.left.get() + mix.sampleCount, input[0] + carried);
    std::copy(mix.right.get(), mix.right.get() + mix.sampleCount, input[1] + carried);

    PLAudioBuffer& output = resampled;
    output.allocateChannels(n);
    output.streamId = mix.streamId;
    output.flagWord = 0;
    int used = std::min(n, available);
    if (ratio == 1.0)
    {
        // The rates met again with frames still carried: they play first.
        std::copy(input[0], input[0] + used, output.left.get());
        std::copy(input[1], input[1] + used, output.right.get());
    }
    else
    {
        // Told how many frames there are, the interpolators never read past them.
        used = resamplerLeft.process(ratio, input[0], output.left.get(), n, available, 0);
        resamplerRight.process(ratio, input[1], output.right.get(), n, available, 0);
    }
    carried = available - used;
    for (float* side : input)
        std::copy(side + used, side + available, side);
}

void AudioRoad::renderSendPath(juce::AudioBuffer<float>& input, juce::MidiBuffer& midi)
{
    const int n = input.getNumSamples();
    const int sendId = mixer->getChannelId("Send");
    readChannel(sendId, sendView);

    routed.clear();
    mixer->collectBuffers(routed, ChannelRouting::Send);
    if (! routed.empty())
    {
        PLAudioBuffer& local = sendInput;
        local.allocateChannels(n);
        local.streamId = 0;
        std::copy(input.getReadPointer(0), input.getReadPointer(0) + n, local.left.get());
        std::copy(input.getReadPointer(1), input.getReadPointer(1) + n, local.right.get());
        routed.push_back(&local);
        PLAudioBuffer& mixed = sendMix;
        mixed.allocateChannels(n);
        mixer->mixBuffers(mixed, routed, nullptr);
        input.copyFrom(0, 0, mixed.left.get(), n);
        input.copyFrom(1, 0, mixed.right.get(), n);
    }

    processChannelChain(sendId, input, midi);

    const float level = toDb(input.getMagnitude(0, n));
    const float gain = limitChannelGain(sendId, level);
    limitedSend.makeCopyOf(input, true);
    limitedSend.applyGain(gain);

    const float rms = (limitedSend.getRMSLevel(0, 0, n) + limitedSend.getRMSLevel(1, 0, n)) * 0.5f;
    mixerView.setLevel(sendId, toDb(rms));

    if (! sendView.exists || ! sendView.enabled)
        return;
    if (sendView.routing == ChannelRouting::Satellite)
    {
        PLAudioBuffer& out = sendOut;
        out.allocateChannels(n);
        out.flagWord = 0;
        std::copy(limitedSend.getReadPointer(0), limitedSend.getReadPointer(0) + n, out.left.get());
        std::copy(limitedSend.getReadPointer(1), limitedSend.getReadPointer(1) + n, out.right.get());
        sendToSatellite(sendView.satelliteTarget, sendView.label, out);
    }
    else if (sendView.routing == ChannelRouting::Session)
        sendToSession(sendId, limitedSend.getReadPointer(0), limitedSend.getReadPointer(1), n);
}

juce::uint16 AudioRoad::processChannelChain(int channelId, juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
{
    return mixerView.processChain(channelId, block, midi);
}

void AudioRoad::processBufferChain(int channelId, PLAudioBuffer& block, juce::MidiBuffer& midi)
{
    ChainScratch ownScratch;
    ChainScratch& scratch = roadOfThisThread == this ? chainScratch : ownScratch;
    // The chains were prepared for blocks of at most this length: a longer block goes in parts.
    const int limit = std::max(1, chainBlockLimit.load());
    juce::uint16 latency = 0;
    for (int offset = 0; offset < block.sampleCount; offset += limit)
    {
        const int count = std::min(limit, block.sampleCount - offset);
        fitBuffer(scratch.audio, count);
        scratch.audio.copyFrom(0, 0, block.left.get() + offset, count);
        scratch.audio.copyFrom(1, 0, block.right.get() + offset, count);
        scratch.noMidi.clear();
        latency = processChannelChain(channelId, scratch.audio, offset == 0 ? midi : scratch.noMidi);
        std::copy(scratch.audio.getReadPointer(0), scratch.audio.getReadPointer(0) + count, block.left.get() + offset);
        std::copy(scratch.audio.getReadPointer(1), scratch.audio.getReadPointer(1) + count, block.right.get() + offset);
    }
    block.flagWord = latency;
}

float AudioRoad::limitChannelGain(int channelId, float levelDb)
{
    float gain = 0.0f;
    {
        ScopedCriticalSection guard(&mixer->getLock());
        const Channel* channel = mixer->getChannel(static_cast<uint32_t>(channelId));
        if (channel == nullptr)
            return 0.0f;
        gain = channel->gain;
    }
    const float level = std::isfinite(levelDb) ? levelDb : -100.0f;
    const float gainDb = toDb(gain);
    if (gainDb + level > 0.0f)
        return limitingGain(level);
    return gain;
}

void AudioRoad::sendToSatellite(int satelliteTarget, const std::string& label, const PLAudioBuffer& block)
{
    const auto count = static_cast<size_t>(std::max(0, block.sampleCount));
    payload.resize(count * 2 * sizeof(float));
    std::memcpy(payload.data(), block.left.get(), count * sizeof(float));
    std::memcpy(payload.data() + count * sizeof(float), block.right.get(), count * sizeof(float));
    session->sendToLanPeer(static_cast<uint32_t>(satelliteTarget), label.c_str(), block.flagWord, payload.data(),
                           static_cast<uint32_t>(payload.size()));
}

void AudioRoad::sendToSession(int streamId, const float* left, const float* right, int count)
{
    session->send(streamId, left, right, count);
}

void AudioRoad::sendSessionBuffers()
{
    routed.clear();
    mixer->collectBuffers(routed, ChannelRouting::Session);
    for (const PLAudioBuffer* block : routed)
        sendToSession(block->streamId, block->left.get(), block->right.get(), block->sampleCount);
}

void AudioRoad::sendSatelliteBuffers()
{
    routed.clear();
    mixer->collectBuffers(routed, ChannelRouting::Satellite);
    for (const PLAudioBuffer* block : routed)
    {
        readChannel(block->streamId, satelliteView);
        if (satelliteView.exists)
            sendToSatellite(satelliteView.satelliteTarget, satelliteView.label, *block);
    }
}
