#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/session/PellimoreClient.h"
#include "ui/chat/ChatComponent.h"
#include "ui/chat/ChatComponentObserver.h"
#include "ui/dialogs/DialogComponentObserver.h"
#include "ui/dialogs/InfoDialog.h"
#include "ui/dialogs/TextEditorDialog.h"
#include "ui/forms/CreatorComponentObserver.h"
#include "ui/forms/FormSwitchComponent.h"
#include "ui/forms/JoinerComponentObserver.h"
#include "ui/forms/LoginComponent.h"
#include "ui/forms/LoginComponentObserver.h"
#include "ui/forms/SessionCreatorComponent.h"
#include "ui/forms/SessionDisplay.h"
#include "ui/forms/SessionDisplayObserver.h"
#include "ui/forms/SessionJoinerComponent.h"
#include "ui/lists/ChannelSettingsComponent.h"
#include "ui/lists/ChannelSettingsObserver.h"
#include "ui/lists/RadioComponent.h"
#include "ui/lists/RadioComponentObserver.h"
#include "ui/setup/AudioSetupComponent.h"

// Content of the main window and hub of the user interface: owns every panel of the window and
// is the observer of each of them, and the callback of the audio device.
class MainComponent : public juce::Component,
                      public juce::AudioIODeviceCallback,
                      public LoginComponentObserver,
                      public AudioSetupObserver,
                      public CreatorComponentObserver,
                      public JoinerComponentObserver,
                      public SessionDisplayObserver,
                      public ChatComponentObserver,
                      public RadioComponentObserver,
                      public ChannelSettingsObserver,
                      public DialogComponentObserver
{
public:
    MainComponent();
    ~MainComponent() override;

    void buildLayout();
    void buildSessionTabs();
    void updateTabsForRole(SessionRole role);
    void showSessionForms();
    void showSessionDisplay(bool chatEnabled);
    void updateCreatorTab(const juce::String& typeName);
    void loadServerLocales();

    void paint(juce::Graphics& g) override;
    void resized() override;

    // juce::AudioIODeviceCallback
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    // LoginComponentObserver
    void login(const juce::String& username, const juce::String& password) override;
    // AudioSetupObserver
    void audioDeviceTypeChanged(juce::AudioIODeviceType* type) override;
    // CreatorComponentObserver and JoinerComponentObserver
    int createSession(int codec, int bitDepth, const std::string& locale, bool enableChat, bool isPublic,
                      const juce::String& description) override;
    bool isInSession() override;
    SessionSettings* getSessionSettings() override;
    SessionOptions* getSessionOptions() override;
    void enableVideo(bool on) override;
    void joinSession() override;
    // SessionDisplayObserver
    void receiveLatencyChanged(int minBuffers, int maxBuffers, bool flush) override;
    void stopSession() override;
    // ChatComponentObserver
    void sendChatMessage(const juce::String& text) override;
    void querySessionId() override;
    // RadioComponentObserver
    void publicSessionClicked(const juce::String& sessionId) override;
    bool fetchPublicSessions(PublicSessionList& result) override;
    // ChannelSettingsObserver
    void channelSettingsClicked() override;
    // DialogComponentObserver
    void dialogClosed(DialogComponent* dialog, bool ok, const char* text) override;

    // The window's parts, in the order they are made (and destroyed in reverse).
    juce::String storedUsername;
    juce::String storedPasswordDigest;
    LoginComponent loginForm;
    AudioSetupComponent audioSetup { this };
    FormSwitchComponent* creatorSwitch = nullptr; // owned by sessionTabs
    FormSwitchComponent* joinerSwitch = nullptr;  // owned by sessionTabs
    SessionCreatorComponent creatorForm;
    SessionJoinerComponent joinerForm;
    SessionDisplay creatorDisplay;
    SessionDisplay joinerDisplay;
    ChatComponent chatPanel;
    RadioComponent publicSessionList;
    ChannelSettingsComponent channelSettingsList;
    TextEditorDialog nameDialog;
    InfoDialog infoDialog;
    juce::TabbedComponent sessionTabs { juce::TabbedButtonBar::TabsAtTop };
    juce::TabbedComponent chatTabs { juce::TabbedButtonBar::TabsAtTop };
    juce::ResizableCornerComponent resizer { this, &constrainer };
    juce::ComponentBoundsConstrainer constrainer;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainComponent)
};
