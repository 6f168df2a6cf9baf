#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

// Told each audio device type the user chooses on the "Setup" tab.
class AudioSetupObserver
{
public:
    virtual ~AudioSetupObserver() = default;
    virtual void audioDeviceTypeChanged(juce::AudioIODeviceType* type) = 0;
};
