#include "app/MainComponent.h"

#include "BinaryData.h"
#include "engine/mixer/AudioMixer.h"
#include "engine/service/RestClient.h"
#include "platform/LoginStore.h"

#include <memory>
#include <vector>

namespace
{
const juce::Colour background(0xff111111);
} // namespace

MainComponent::MainComponent() : juce::Thread("PellimoreReceiver")
{
    // Engine threads post command messages, which take a weak reference to this component:
    // its shared part is made here, on the message thread, before any of them can.
    const juce::WeakReference<juce::Component> self(this);
    eventTarget->main = this;
    spareChannelEvents.reserve(channelEventPool);
    postedChannelEvents.reserve(channelEventPool);
    deliveringChannelEvents.reserve(channelEventPool);
    refillChannelEvents();
    // A digest in the key ring is looked up without holding up the window; the countries are
    // asked for once it has answered, with the login it found.
    const bool inKeyRing = LoginStore::needsKeyRing();
    if (inKeyRing)
        lookUpCredentials();
    else
        loadCredentials();
    buildLayout();
    if (! inKeyRing)
        loadServerLocales();
}

MainComponent::~MainComponent()
{
    if (PellimoreClient::getInstance()->isRunning())
        endSession();
    closeVideo();
    audioSetup.closeDevice();
    // A request the poll thread waits for is abandoned, so this wait is short.
    stopPolling();
    waitForThreadToExit(-1);
    PellimoreClient::stopInstance();
    // A mixer still observed by this component (a join that never started) is let go with it.
    if (AudioMixer::getInstance()->getObserver() == this)
        AudioMixer::deleteInstance();
    // Stopped clients may still report while they end: from here on nothing reaches this component.
    std::lock_guard<std::mutex> guard(eventTarget->lock);
    eventTarget->main = nullptr;
}

void MainComponent::buildLayout()
{
    audioSetup.setCallback(this);
    // Selects the first type asynchronously: the "Creator" tab follows once the tabs exist.
    audioSetup.fillDeviceTypes();
    buildSessionTabs();

    chatPanel.observer = this;
    chatPanel.setBounds(0, 0, 400, 270);
    chatPanel.buildLayout();

    // Both lists are built but, as intended, placed in no parent.
    publicSessionList.observer = this;
    publicSessionList.setBounds(0, 0, 400, 270);
    publicSessionList.buildLayout();

    channelSettingsList.setBounds(0, 0, 400, 270);
    channelSettingsList.observer = this;
    channelSettingsList.buildLayout();

    chatTabs.addTab("Chat", background, &chatPanel, false);
    chatTabs.setOutline(0);
    chatTabs.setEnabled(false);
    addAndMakeVisible(chatTabs);

    showSessionForms();

    addAndMakeVisible(mixerView);

    constrainer.setSizeLimits(660, 740, 1060, 740);
    addAndMakeVisible(resizer);
    setSize(660, 740);
}

void MainComponent::buildSessionTabs()
{
    const bool loginPresent = storedUsername.isNotEmpty() && storedPasswordDigest.isNotEmpty();
    juce::Component* creatorContent = &loginForm;
    if (loginPresent)
    {
        creatorForm.observer = this;
        creatorForm.buildForm();
        creatorContent = &creatorForm;
    }

    if (creatorSwitch != nullptr || joinerSwitch != nullptr)
        sessionTabs.clearTabs();

    auto joiner = std::make_unique<FormSwitchComponent>(&joinerForm, &joinerDisplay);
    auto creator = std::make_unique<FormSwitchComponent>(creatorContent, &creatorDisplay);
    joinerSwitch = joiner.get();
    creatorSwitch = creator.get();
    sessionTabs.addTab("Joiner", background, joiner.release(), true);
    sessionTabs.addTab("Creator", background, creator.release(), true);
    sessionTabs.addTab("Setup", background, &audioSetup, false);
    sessionTabs.setOutline(0);
    sessionTabs.getTabbedButtonBar().getTabButton(1)->setEnabled(false);

    joinerForm.observer = this;
    joinerForm.buildForm();
    creatorDisplay.setObserver(this);
    joinerDisplay.setObserver(this);
    loginForm.observer = this;
    loginForm.buildForm();

    addAndMakeVisible(sessionTabs);
}

void MainComponent::updateTabsForRole(SessionRole role)
{
    auto& bar = sessionTabs.getTabbedButtonBar();
    switch (role)
    {
    case SessionRole::None:
    {
        bar.getTabButton(0)->setEnabled(true);
        auto& typeBox = audioSetup.getTypeBox();
        updateCreatorTab(typeBox.getSelectedId() != 0 ? typeBox.getText() : juce::String());
        break;
    }
    case SessionRole::Creator:
        bar.getTabButton(0)->setEnabled(false);
        bar.getTabButton(1)->setEnabled(true);
        sessionTabs.setCurrentTabIndex(1);
        break;
    case SessionRole::Joiner:
        bar.getTabButton(0)->setEnabled(true);
        bar.getTabButton(1)->setEnabled(false);
        sessionTabs.setCurrentTabIndex(0);
        break;
    }
}

void MainComponent::showSessionForms()
{
    const auto role = PellimoreClient::getInstance()->getRole();
    if (role == SessionRole::Creator)
        creatorSwitch->showFirst();
    else if (role == SessionRole::Joiner)
        joinerSwitch->showFirst();
    audioSetup.setEnabled(true);
}

void MainComponent::showSessionDisplay(bool chatEnabled)
{
    const auto role = PellimoreClient::getInstance()->getRole();
    if (role == SessionRole::Creator)
        creatorSwitch->showSecond();
    else if (role == SessionRole::Joiner)
        joinerSwitch->showSecond();
    audioSetup.setEnabled(false);
    chatTabs.setEnabled(chatEnabled);
}

void MainComponent::updateCreatorTab(const juce::String& typeName)
{
    // The low-latency driver types: JACK and ALSA here, as ASIO and CoreAudio elsewhere.
    const bool lowLatency = typeName == "ASIO" || typeName == "CoreAudio" || typeName == "JACK" || typeName == "ALSA";
    sessionTabs.getTabbedButtonBar().getTabButton(1)->setEnabled(lowLatency);
}

void MainComponent::loadServerLocales()
{
    std::vector<LocaleEntry> locales;
    RestClient().getLocales(storedUsername.toStdString(), storedPasswordDigest.toStdString(), locales);
    for (const auto& entry : locales)
        if (! entry.label.empty())
            creatorForm.addLocale(entry.locale, juce::String::fromUTF8(entry.label.c_str()));
}

void MainComponent::paint(juce::Graphics& g)
{
    g.fillAll(background);
    const auto banner = juce::ImageCache::getFromMemory(BinaryData::banner_png, BinaryData::banner_pngSize);
    if (banner.isValid())
        g.drawImageAt(banner, 0, 0);
}

void MainComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    sessionTabs.setBounds(40, 76, 180, 270);
    chatTabs.setBounds(220, 76, 400, 270);
    nameDialog.setBounds(180, 200, 300, 150);
    nameDialog.resized();
    mixerView.setBounds(20, 350, w - 20, 390);
    resizer.setBounds(w - 16, h - 16, 16, 16);
}

void MainComponent::audioDeviceTypeChanged(juce::AudioIODeviceType* type)
{
    updateCreatorTab(type != nullptr ? type->getTypeName() : juce::String());
}
