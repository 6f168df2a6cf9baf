#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "app/MainEvent.h"
#include "engine/mixer/AudioMixerObserver.h"
#include "engine/session/PellimoreClient.h"
#include "engine/session/SessionObserver.h"
#include "engine/video/VideoReceiverObserver.h"
#include "engine/video/VideoThreadObserver.h"
#include "platform/PlatformCriticalSection.h"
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
#include "ui/mixer/AudioMixerComponent.h"
#include "ui/mixer/ChannelObserver.h"
#include "ui/setup/AudioSetupComponent.h"
#include "ui/video/CameraDevice.h"
#include "ui/video/VideoWindowCompenent.h"

#include <initializer_list>
#include <map>
#include <memory>
#include <string>

// Content of the main window and hub of the user interface: owns every panel of the window, is
// the observer of each of them and of the engine, the callback of the audio device, and the chat
// poll thread. Its work is split by concern over MainComponent*.cpp:
//   MainComponent.cpp         construction, layout, tabs
//   MainComponentEvents.cpp   engine reports turned into events on the message thread
//   MainComponentSession.cpp  creating, joining, ending and stopping sessions
//   MainComponentLogin.cpp    stored login and login check
//   MainComponentChat.cpp     chat poll thread, chat sending, session lists
//   MainComponentAudio.cpp    the audio device callback
//   MainComponentMixer.cpp    the channel commands of the mixer view
//   MainComponentVideo.cpp    camera and video wall
class MainComponent : public SessionObserver,
                      public AudioMixerObserver,
                      public CameraDevice::Listener,
                      public VideoThreadObserver,
                      public VideoReceiverObserver,
                      public juce::Component,
                      public juce::AudioIODeviceCallback,
                      public LoginComponentObserver,
                      public AudioSetupObserver,
                      public CreatorComponentObserver,
                      public JoinerComponentObserver,
                      public SessionDisplayObserver,
                      public ChatComponentObserver,
                      public RadioComponentObserver,
                      public ChannelSettingsObserver,
                      public ChannelObserver,
                      public DialogComponentObserver,
                      public juce::TextEditor::Listener,
                      public juce::Thread
{
public:
    MainComponent();
    ~MainComponent() override;

    // Layout and tabs.
    void buildLayout();
    void buildSessionTabs();
    void updateTabsForRole(SessionRole role);
    void showSessionForms();
    void showSessionDisplay(bool chatEnabled);
    void updateCreatorTab(const juce::String& typeName);
    void loadServerLocales();
    void paint(juce::Graphics& g) override;
    void resized() override;

    // Engine events.
    void postEvent(MainEventType type, std::initializer_list<int64_t> values);
    std::unique_ptr<MainEvent> takeEvent(int id);
    void handleCommandMessage(int commandId) override;
    // SessionObserver
    void sessionStarted(const SessionSettings* settings) override;
    void sessionEnded() override;
    void errorOccurred(int code) override;
    void resetVideo() override;
    void pingMeasured(int milliseconds) override;
    // AudioMixerObserver
    void channelAdded(uint32_t id, const std::string& name, int routing, bool enabled, float gain, int sourceKind,
                      bool nameEditable) override;
    void channelRemoved(uint32_t id) override;
    void channelRenamed(uint32_t id, const std::string& name) override;
    void channelBufferReady(int id, PLAudioBuffer& block) override;

    // Audio device callback.
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    // Session control.
    void endSession();
    // AudioSetupObserver
    void audioDeviceTypeChanged(juce::AudioIODeviceType* type) override;
    // CreatorComponentObserver and JoinerComponentObserver
    int createSession(int codec, int bitDepth, const std::string& locale, bool enableChat, bool isPublic,
                      const juce::String& description) override;
    bool isInSession() override;
    SessionSettings* getSessionSettings() override;
    SessionOptions* getSessionOptions() override;
    void joinSession() override;
    // SessionDisplayObserver
    void receiveLatencyChanged(int minBuffers, int maxBuffers, bool flush) override;
    void stopSession() override;
    // RadioComponentObserver
    void publicSessionClicked(const juce::String& sessionId) override;
    bool fetchPublicSessions(PublicSessionList& result) override;
    // ChannelSettingsObserver
    void channelSettingsClicked() override;
    // DialogComponentObserver
    void dialogClosed(DialogComponent* dialog, bool ok, const char* text) override;

    // Login.
    // LoginComponentObserver
    void login(const juce::String& username, const juce::String& password) override;

    // Chat: the poll thread "PellimoreReceiver" and sending.
    void run() override;
    // ChatComponentObserver
    void sendChatMessage(const juce::String& text) override;
    void querySessionId() override;

    // Mixer view: ChannelObserver
    void setChannelEnabled(int channelId, bool enabled) override;
    void setChannelLabel(int channelId, const juce::String& label) override;
    void setChannelMono(int channelId, bool mono) override;
    void setChannelSatelliteTarget(int channelId, int satelliteIndex) override;
    void setChannelRouting(int channelId, int routing) override;
    void setChannelGain(int channelId, double gain) override;
    void openLanSocket() override;
    void closeLanSocket() override;

    // Video: camera and wall.
    // CreatorComponentObserver and SessionDisplayObserver
    void enableVideo(bool on) override;
    bool openCamera();
    void closeCamera();
    void openVideoWall();
    void closeVideoWall();
    // Switches video off: camera and wall closed, whichever of them is open.
    void closeVideo();
    // CameraDevice::Listener
    void imageReceived(const juce::Image& image) override;
    // VideoThreadObserver
    bool videoCycleFinished() override;
    // VideoReceiverObserver: called through VideoFeed, with the message manager locked.
    void videoFrameDecoded(uint32_t streamId, const uint8_t* pixels, int width, int height) override;

    // The window's parts and the hub's state, in the order they are made (and destroyed in reverse).
    int deviceBlockSize = -1;
    double midiStartTime = 0.0;
    int sessionCodec = 0;
    int sessionBitDepth = 0;
    std::string sessionLocale;
    bool sessionPublic = false;
    juce::String sessionDescription;
    juce::LagrangeInterpolator resamplerLeft;
    juce::LagrangeInterpolator resamplerRight;
    int lastMessageId = -1;
    juce::String storedUsername;
    juce::String storedPasswordDigest;
    juce::String chatName;
    bool videoEnabled = false;
    PlatformCriticalSection videoLock;
    std::map<int, std::unique_ptr<MainEvent>> events;
    PlatformCriticalSection eventLock;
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
    AudioMixerComponent mixerView { this };
    juce::ResizableCornerComponent resizer { this, &constrainer };
    juce::ComponentBoundsConstrainer constrainer;
    // Video state, guarded by videoLock.
    std::unique_ptr<CameraDevice> camera;
    std::unique_ptr<juce::ResizableWindow> videoWall;
    std::map<uint32_t, juce::ImageComponent*> videoTiles; // owned by videoWallContent
    VideoWindowCompenent* videoWallContent = nullptr;     // owned by videoWall
    std::unique_ptr<juce::Component> cameraViewer;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainComponent)
};
