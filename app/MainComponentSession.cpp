// Session control of the hub: creating, joining, the receive latency and stopping.
#include "app/MainComponent.h"

#include "engine/mixer/AudioMixer.h"
#include "engine/session/Receiver.h"

namespace
{
const juce::String deviceFailure("The audio device could not be opened.");

// The latency target of a receive-latency item: its id minus one.
int latencyOf(const juce::ComboBox& box)
{
    return box.getSelectedId() - 1;
}
} // namespace

int MainComponent::createSession(int codec, int bitDepth, const std::string& locale, bool enableChat, bool isPublic,
                                 const juce::String& description)
{
    if (sessionActive)
        return 0;
    auto mixer = AudioMixer::getInstance();
    if (mixer->getObserver() == nullptr)
        mixer->setObserver(this);
    auto client = PellimoreClient::getInstance();
    client->getSender();
    const int latency = latencyOf(creatorForm.latencyBox);
    client->getReceiver()->setLatency(latency, 30, true);
    creatorDisplay.latencySlider.setMinAndMaxValues(latency, 30, juce::dontSendNotification);

    sessionCodec = codec;
    sessionBitDepth = bitDepth;
    sessionLocale = locale;
    sessionPublic = isPublic;
    sessionDescription = description;
    runningOptions = { isPublic, description.toStdString() };

    // The device comes first: without one the session is not claimed to have started.
    audioSetup.createDevice();
    auto* device = audioSetup.getDevice();
    if (device == nullptr)
    {
        showFailure(deviceFailure);
        returnToIdle();
        return 0;
    }
    deviceBlockSize = device->getCurrentBufferSizeSamples();
    const int rate = static_cast<int>(device->getCurrentSampleRate());
    // Starting the device starts the creator's client (audioDeviceAboutToStart).
    creatingSession = true;
    const bool opened = audioSetup.openDevice(rate, deviceBlockSize) > 0;
    creatingSession = false;
    if (! opened)
    {
        showFailure(deviceFailure);
        returnToIdle();
        return 0;
    }

    chatPanel.addLocalMessage("Session started");
    showSessionDisplay(enableChat);
    updateTabsForRole(SessionRole::Creator);
    return 0;
}

void MainComponent::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    startChannelEventDelivery();
    deviceBlockSize = device->getCurrentBufferSizeSamples();
    if (creatingSession)
    {
        creatingSession = false;
        auto client = PellimoreClient::getInstance();
        client->setObserver(new SessionEventRelay(eventTarget, sessionNumber.load()));
        client->createSession(storedUsername.toStdString(), storedPasswordDigest.toStdString(),
                              static_cast<int>(device->getCurrentSampleRate()), deviceBlockSize, sessionBitDepth,
                              sessionCodec, sessionLocale, sessionPublic, sessionDescription.toStdString());
        sessionActive = true;
    }
    else if (PellimoreClient::getInstance()->getRole() == SessionRole::Joiner)
    {
        rebufferOncePlaying(sessionNumber.load(), playedBlocks.load());
    }
    // Buffers, chains and resamplers are sized here, before the first block.
    prepareAudioRoad(device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());
    startPolling();
}

// A joiner's session starts before its device opens: the blocks received meanwhile would stay
// queued, as latency, for the whole session. A rebuffer before the device's first block would
// leave the blocks of that wait, so it waits for the device to play.
void MainComponent::rebufferOncePlaying(uint64_t session, uint64_t blocksBefore)
{
    if (session != sessionNumber.load())
        return;
    if (playedBlocks.load() == blocksBefore)
    {
        juce::Component::SafePointer<MainComponent> self(this);
        juce::Timer::callAfterDelay(2, [self, session, blocksBefore] {
            if (self != nullptr)
                self->rebufferOncePlaying(session, blocksBefore);
        });
        return;
    }
    receiveLatencyChanged(static_cast<int>(joinerDisplay.latencySlider.getMinValue()),
                          static_cast<int>(joinerDisplay.latencySlider.getMaxValue()), true);
}

bool MainComponent::isInSession()
{
    return PellimoreClient::getInstance()->isRunning();
}

const SessionSettings* MainComponent::getSessionSettings()
{
    return &runningSettings;
}

const SessionOptions* MainComponent::getSessionOptions()
{
    return &runningOptions;
}

void MainComponent::joinSession()
{
    // A join in flight, or a session running, ignores further presses.
    if (sessionActive)
        return;
    auto mixer = AudioMixer::getInstance();
    if (mixer->getObserver() == nullptr)
        mixer->setObserver(this);
    auto client = PellimoreClient::getInstance();
    client->getSender();
    const int latency = latencyOf(joinerForm.latencyBox);
    client->getReceiver()->setLatency(latency, 30, true);
    joinerDisplay.latencySlider.setMinAndMaxValues(latency, 30, juce::dontSendNotification);

    // Opened once the session has started, at the session's rate.
    audioSetup.createDevice();
    if (audioSetup.getDevice() == nullptr)
    {
        showFailure(deviceFailure);
        returnToIdle();
        return;
    }

    if (chatName.isEmpty())
    {
        if (loadCredentials())
        {
            chatName = storedUsername;
        }
        else
        {
            nameDialog.setTitle("Please enter your Name:");
            nameDialog.showOn(*this, this);
            return;
        }
    }

    const auto sessionId = joinerForm.sessionIdEditor.getText().toStdString();
    if (sessionId.empty())
        return;
    client->setObserver(new SessionEventRelay(eventTarget, sessionNumber.load()));
    client->joinSession(sessionId);
    sessionActive = true;
}

void MainComponent::receiveLatencyChanged(int minBuffers, int maxBuffers, bool flush)
{
    PellimoreClient::getInstance()->getReceiver()->setLatency(minBuffers, maxBuffers, flush);
}

void MainComponent::stopSession()
{
    if (PellimoreClient::getInstance()->getRole() != SessionRole::Creator)
    {
        endSession();
        return;
    }
    // The creator's stop closes the camera and the "Video Wall" as well.
    if (videoEnabled)
        closeVideo();
    returnToIdle();
    chatPanel.addLocalMessage("Session finished");
}

void MainComponent::dialogClosed(DialogComponent* dialog, bool ok, const char* text)
{
    if (dialog == &nameDialog)
    {
        if (! ok)
            return;
        chatName = juce::String::fromUTF8(text);
        joinSession();
    }
    else if (dialog == &infoDialog)
    {
        audioTimedOut = false;
        // A session stopped while the dialog was open has ended already; a session started
        // since then is not the one that timed out.
        if (timedOutSession == sessionNumber.load())
            endSession();
    }
}

void MainComponent::endSession()
{
    chatPanel.addLocalMessage("Session stopped");
    returnToIdle();
}

void MainComponent::returnToIdle()
{
    updateTabsForRole(SessionRole::None);
    showSessionForms();
    // A client that failed has ended and taken its role along: both forms come back.
    creatorSwitch->showFirst();
    joinerSwitch->showFirst();
    // The device's callback uses the mixer until the device is closed.
    audioSetup.closeDevice();
    AudioMixer::deleteInstance();
    mixerView.clearStrips();
    stopPolling();
    PellimoreClient::stopInstance();
    sessionNumber.fetch_add(1);
    sessionActive = false;
    runningSettings = {};
    std::lock_guard<std::mutex> guard(chatSessionLock);
    chatSessionId.clear();
}

void MainComponent::showFailure(const juce::String& text)
{
    juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon, "Failure", text, "OK", this);
}
