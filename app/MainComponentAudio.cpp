// The audio device callback of the hub.
#include "app/MainComponent.h"

void MainComponent::audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int numOutputs,
                                                     int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    // Nothing is played yet: the outputs are given silence rather than whatever they held.
    for (int ch = 0; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr)
            juce::FloatVectorOperations::clear(outputs[ch], numSamples);
}

void MainComponent::audioDeviceStopped() {}

void MainComponent::channelBufferReady(int, PLAudioBuffer&) {}
