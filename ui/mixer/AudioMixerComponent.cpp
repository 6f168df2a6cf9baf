#include "ui/mixer/AudioMixerComponent.h"

AudioMixerComponent::AudioMixerComponent(ChannelObserver* channelObserver) : observer(channelObserver)
{
    buildLayout();
}

AudioMixerComponent::~AudioMixerComponent()
{
    clearStrips();
}

void AudioMixerComponent::buildLayout() {}

void AudioMixerComponent::resized() {}

void AudioMixerComponent::paint(juce::Graphics&) {}

void AudioMixerComponent::buttonClicked(juce::Button*) {}

void AudioMixerComponent::showChannels(int) {}

void AudioMixerComponent::addStrip(int, const juce::String&, int, bool, float, int, bool, int, int) {}

void AudioMixerComponent::removeStrip(int) {}

void AudioMixerComponent::clearStrips() {}

void AudioMixerComponent::setStripName(int, const juce::String&) {}

uint32_t AudioMixerComponent::satelliteStreamId(int)
{
    return 0;
}

void AudioMixerComponent::updateLevel(const PLAudioBuffer&) {}

void AudioMixerComponent::setBufferFill(int, int) {}

void AudioMixerComponent::setLevel(int, float) {}
