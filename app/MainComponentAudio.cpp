// The audio device callback of the hub; the block's work is the AudioRoad's.
#include "app/MainComponent.h"

#include "app/ClientSessionAudio.h"

void MainComponent::audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs,
                                                     float* const* outputs, int numOutputs, int numSamples,
                                                     const juce::AudioIODeviceCallbackContext&)
{
    onAudioThread = true;
    deviceBlockSize.store(numSamples, std::memory_order_relaxed);
    playedBlocks.fetch_add(1, std::memory_order_relaxed);
    audioRoad.process(inputs, numInputs, outputs, numOutputs, numSamples);
}

void MainComponent::prepareAudioRoad(double sampleRate, int blockSize)
{
    auto client = PellimoreClient::getInstance();
    const int deviceRate = static_cast<int>(sampleRate);
    // A joiner knows the session's rate before its device opens; a creator asks for the
    // device's rate.
    const int sessionRate =
        client->getRole() == SessionRole::Joiner ? client->getSettings().sampleRate : deviceRate;
    audioRoad.prepare(std::make_unique<ClientSessionAudio>(std::move(client), sessionRate), deviceRate, blockSize);
    mixerView.setAudioFormat(sessionRate, deviceRate, audioRoad.getChainBlockLimit());
}

void MainComponent::audioDeviceStopped()
{
    // The road's hold on the client and the mixer ends here, never on the audio thread.
    audioRoad.release();
}

void MainComponent::channelBufferReady(int id, PLAudioBuffer& block)
{
    if (block.flagByte == 0)
        return;
    juce::MidiBuffer noMidi;
    audioRoad.processBufferChain(id, block, noMidi);
}
