#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/setup/AudioSetupObserver.h"

#include <memory>

// The "Setup" tab: device type, device and the two input and output channels of a session.
// It also holds the one audio device the program plays through; the device is opened and
// started here with explicit channels, never through a device manager.
class AudioSetupComponent : public juce::Component, public juce::ComboBox::Listener
{
public:
    explicit AudioSetupComponent(AudioSetupObserver* observer);
    ~AudioSetupComponent() override;

    void resized() override;
    void comboBoxChanged(juce::ComboBox* box) override;

    void setCallback(juce::AudioIODeviceCallback* newCallback) { callback = newCallback; }
    void fillDeviceTypes();
    void deviceTypeChanged();
    void excludeChannel(juce::ComboBox& partner, int chosen);
    void fillInputChannels();
    void fillOutputChannels();
    // Creates (does not open) the chosen device, for input and output alike; holds none when
    // nothing usable is chosen or the type cannot make it.
    void createDevice();
    // Opens the held device, trying other rates when it refuses; starts it when a callback is
    // set. Returns the rate the device runs at once open, or -1.
    int openDevice(int rate, int bufferSize);
    void stopDevice();
    void closeDevice();

    juce::AudioIODevice* getDevice() const { return device.get(); }
    juce::ComboBox& getTypeBox() { return typeBox; }
    juce::ComboBox& getDeviceBox() { return deviceBox; }
    juce::ComboBox& getInputLeft() { return inputLeft; }
    juce::ComboBox& getInputRight() { return inputRight; }
    juce::ComboBox& getOutputLeft() { return outputLeft; }
    juce::ComboBox& getOutputRight() { return outputRight; }

protected:
    // The platform's device types (JACK and ALSA here); tests put their own in.
    virtual void createDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType>& types);

private:
    juce::AudioIODeviceType* chosenType() const;
    void fillChannels(const juce::StringArray& names, juce::ComboBox& left, juce::ComboBox& right,
                      juce::Label& label, const juce::String& text);
    void showLabel(juce::Label& label, const juce::String& text);

    AudioSetupObserver* observer;
    juce::OwnedArray<juce::AudioIODeviceType> deviceTypes;
    juce::StringArray deviceNames;
    std::unique_ptr<juce::AudioIODevice> device;
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::Label typeLabel;
    juce::ComboBox typeBox;
    juce::Label deviceLabel;
    juce::ComboBox deviceBox;
    juce::Label inputLabel;
    juce::ComboBox inputLeft;
    juce::ComboBox inputRight;
    juce::Label outputLabel;
    juce::ComboBox outputLeft;
    juce::ComboBox outputRight;
};
