/*
 * Turns the user's choices into one audio device. Filling the type box leads, through combo box
 * notifications, to a scan that fills the device box, and a device choice in turn fills the
 * channel boxes from a device created just for its channel names. Playing then takes createDevice
 * followed by openDevice, because a choice leaves no device held. Item ids are list indexes plus
 * one throughout, so id 0 means that nothing is chosen.
 */
#include "ui/setup/AudioSetupComponent.h"

#include "ui/setup/DeviceScan.h"

#include "platform/Platform.h"

namespace
{
// deviceTypeChanged keeps a device of exactly this name out of the device box.
const juce::String excludedDeviceName = "ASIO DirectX Full Duplex Driver";

// The rate tried after an attempt at the given rate failed.
int nextRate(int rate)
{
    // 44100 and 48000 lead to each other, so repeated failures alternate between them; 96000 joins
    // that cycle at 48000. Another rate is simply tried again.
    switch (rate)
    {
    case 44100: return 48000;
    case 96000: return 48000;
    case 48000: return 44100;
    default: return rate;
    }
}

void setBitForChoice(juce::BigInteger& set, const juce::ComboBox& box)
{
    // Item ids start at 1 and channel bits at 0: id 2 sets bit 1. Without a choice the id is 0 and
    // no bit is set.
    if (box.getSelectedId() > 0)
        set.setBit(box.getSelectedId() - 1);
}
} // namespace

AudioSetupComponent::AudioSetupComponent(AudioSetupObserver* observerToUse) : observer(observerToUse)
{
}

AudioSetupComponent::~AudioSetupComponent()
{
    // The device must stop calling the callback before it is destroyed.
    closeDevice();
}

void AudioSetupComponent::resized()
{
    typeLabel.setBounds(-3, 0, 160, 30);
    typeBox.setBounds(0, 25, 160, 30);
    deviceLabel.setBounds(-3, 55, 160, 30);
    deviceBox.setBounds(0, 80, 160, 30);
    inputLabel.setBounds(-3, 110, 160, 30);
    inputLeft.setBounds(0, 135, 80, 30);
    inputRight.setBounds(80, 135, 80, 30);
    outputLabel.setBounds(-3, 165, 160, 30);
    outputLeft.setBounds(0, 190, 80, 30);
    outputRight.setBounds(80, 190, 80, 30);
}

void AudioSetupComponent::createDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    // The manager serves only to list the platform's types, which the array then owns; it opens no
    // device.
    juce::AudioDeviceManager manager;
    manager.createAudioDeviceTypes(types);
}

void AudioSetupComponent::fillDeviceTypes()
{
    createDeviceTypes(deviceTypes);
    for (int i = 0; i < deviceTypes.size(); ++i)
        if (deviceTypes[i]->getTypeName().isNotEmpty())
            typeBox.addItem(deviceTypes[i]->getTypeName(), i + 1);
    if (deviceTypes.isEmpty())
        Platform::debugOutput("Audio setup: no audio device types are available");

    showLabel(typeLabel, "Audio Type");
    // The notification is delivered later from the message loop, when the listener added below is
    // in place, so this selection also starts the first device scan.
    typeBox.setSelectedId(1, juce::sendNotificationAsync);
    typeBox.removeListener(this);
    typeBox.addListener(this);
    addAndMakeVisible(typeBox);
}

juce::AudioIODeviceType* AudioSetupComponent::chosenType() const
{
    // With nothing chosen the index is -1, for which OwnedArray returns null rather than failing.
    return deviceTypes[typeBox.getSelectedId() - 1];
}

void AudioSetupComponent::deviceTypeChanged()
{
    deviceBox.clear(juce::sendNotificationAsync);
    deviceNames.clear();
    auto* type = chosenType();
    if (type == nullptr)
        return;

    // JUCE requires a scan before a type is asked for its device names.
    scanDevices(*type);
    deviceNames = type->getDeviceNames(false);
    // The index advances only when a name stays, since a removal moves the next name into the same
    // place. Removing the name also keeps ids and indexes in step: of A, the excluded name and B,
    // B ends at index 1 with id 2, which createDevice turns back into index 1.
    for (int i = 0; i < deviceNames.size();)
    {
        if (deviceNames[i] == excludedDeviceName)
        {
            deviceNames.remove(i);
            continue;
        }
        if (deviceNames[i].isNotEmpty())
            deviceBox.addItem(deviceNames[i], i + 1);
        ++i;
    }

    if (! deviceNames.isEmpty())
    {
        deviceBox.setSelectedId(1, juce::sendNotificationAsync);
        // Only the first list with devices gets here; afterwards the box is already a child with
        // its listener set.
        if (deviceBox.getParentComponent() != this)
        {
            showLabel(deviceLabel, "Audio Device");
            deviceBox.addListener(this);
            addAndMakeVisible(deviceBox);
        }
    }
    else
    {
        Platform::debugOutput("Audio setup: the type \"" + type->getTypeName().toStdString()
                              + "\" lists no devices");
    }

    if (observer != nullptr)
        observer->audioDeviceTypeChanged(type);
}

void AudioSetupComponent::comboBoxChanged(juce::ComboBox* box)
{
    if (box == &typeBox)
    {
        deviceTypeChanged();
    }
    else if (box == &deviceBox)
    {
        // The channel names can only be read from a created device, so it is made, read and let go
        // again, in that order. It is never opened here.
        createDevice();
        fillInputChannels();
        fillOutputChannels();
        closeDevice();
    }
    else if (box == &inputLeft)
        excludeChannel(inputRight, inputLeft.getSelectedId());
    else if (box == &inputRight)
        excludeChannel(inputLeft, inputRight.getSelectedId());
    else if (box == &outputLeft)
        excludeChannel(outputRight, outputLeft.getSelectedId());
    else if (box == &outputRight)
        excludeChannel(outputLeft, outputRight.getSelectedId());
}

void AudioSetupComponent::excludeChannel(juce::ComboBox& partner, int chosen)
{
    // Each item is set anew, so the channel excluded by an earlier choice becomes available again.
    // Choosing 2 of 4 leaves the partner 1, 3 and 4; a chosen id of 0 enables them all.
    for (int id = 1; id <= partner.getNumItems(); ++id)
        partner.setItemEnabled(id, id != chosen);
}

void AudioSetupComponent::fillInputChannels()
{
    fillChannels(device != nullptr ? device->getInputChannelNames() : juce::StringArray(),
                 inputLeft, inputRight, inputLabel, "Input setup");
}

void AudioSetupComponent::fillOutputChannels()
{
    fillChannels(device != nullptr ? device->getOutputChannelNames() : juce::StringArray(),
                 outputLeft, outputRight, outputLabel, "Output setup");
}

void AudioSetupComponent::fillChannels(const juce::StringArray& names, juce::ComboBox& left,
                                       juce::ComboBox& right, juce::Label& label, const juce::String& text)
{
    left.clear(juce::sendNotificationAsync);
    right.clear(juce::sendNotificationAsync);
    // Without a device the boxes stay empty: no stale channels of an earlier device are offered.
    if (device == nullptr)
        return;

    for (int i = 0; i < names.size(); ++i)
    {
        if (names[i].isNotEmpty())
        {
            left.addItem(names[i], i + 1);
            right.addItem(names[i], i + 1);
        }
    }
    // The default is the first two channels. On a device with one channel no item has id 2, so the
    // right box counts as unchosen and openDevice asks for that one channel only.
    left.setSelectedId(1, juce::sendNotificationAsync);
    right.setSelectedId(2, juce::sendNotificationAsync);

    if (left.getParentComponent() != this)
    {
        showLabel(label, text);
        left.addListener(this);
        right.addListener(this);
        addAndMakeVisible(left);
        addAndMakeVisible(right);
    }
}

void AudioSetupComponent::createDevice()
{
    auto* type = chosenType();
    const int deviceIndex = deviceBox.getSelectedId() - 1;
    // The old device goes before the choice is checked, so an unusable choice leaves none held.
    closeDevice();
    if (type == nullptr || deviceIndex < 0 || deviceIndex >= deviceNames.size())
        return;

    const auto name = deviceNames[deviceIndex];
    // Types that list inputs and outputs apart (JACK, ALSA) give a device no inputs unless an
    // input name is passed too: the same device is used for both directions where it has inputs.
    juce::String inputName;
    if (type->hasSeparateInputsAndOutputs() && type->getDeviceNames(true).contains(name))
        inputName = name;
    // JUCE takes the output name first and hands over ownership of the new device.
    device.reset(type->createDevice(name, inputName));
    if (device == nullptr)
        Platform::debugOutput("Audio setup: the device \"" + name.toStdString() + "\" could not be created");
}

int AudioSetupComponent::openDevice(int rate, int bufferSize)
{
    if (device == nullptr)
    {
        Platform::debugOutput("Audio setup: no audio device to open");
        return -1;
    }

    // One bit per channel to open, taken from the boxes as they stand now.
    juce::BigInteger inputs, outputs;
    setBitForChoice(inputs, inputLeft);
    setBitForChoice(inputs, inputRight);
    setBitForChoice(outputs, outputLeft);
    setBitForChoice(outputs, outputRight);

    auto error = device->open(inputs, outputs, rate, bufferSize);
    // At most five retries follow the first attempt, with the buffer size unchanged. Starting from
    // 96000 the rates are 96000, 48000, 44100, 48000, 44100 and 48000; rate keeps the last one
    // tried.
    for (int retries = 0; error.isNotEmpty() && retries < 5; ++retries)
    {
        rate = nextRate(rate);
        error = device->open(inputs, outputs, rate, bufferSize);
    }
    if (error.isNotEmpty())
    {
        Platform::debugOutput("Audio setup: the device \"" + device->getName().toStdString()
                              + "\" could not be opened: " + error.toStdString());
        return -1;
    }

    // Without a callback the device stays open but is not started.
    if (callback != nullptr)
    {
        device->start(callback);
        device->setAudioPreprocessingEnabled(true);
    }
    // A JACK device opens at any asked rate and runs at its server's: report what it runs at.
    const int openedRate = juce::roundToInt(device->getCurrentSampleRate());
    // If the device reports no rate, the last rate asked for is returned, which after a retry
    // differs from the caller's.
    return openedRate > 0 ? openedRate : rate;
}

void AudioSetupComponent::stopDevice()
{
    // Unlike closeDevice, this leaves the device open and held.
    if (device == nullptr)
        return;
    device->setAudioPreprocessingEnabled(false);
    device->stop();
}

void AudioSetupComponent::closeDevice()
{
    // Returning early without a device lets createDevice and the destructor call this at any time.
    if (device == nullptr)
        return;
    // Teardown runs in the reverse order of openDevice: preprocessing off, callbacks stopped,
    // device closed, then destroyed.
    device->setAudioPreprocessingEnabled(false);
    device->stop();
    device->close();
    device.reset();
}

void AudioSetupComponent::showLabel(juce::Label& label, const juce::String& text)
{
    label.setText(text, juce::dontSendNotification);
    label.setColour(juce::Label::textColourId, juce::Colour(0xffdbdbdb));
    addAndMakeVisible(label);
}
