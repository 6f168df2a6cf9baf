#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "app/AudioRoad.h"
#include "app/MainEvent.h"
#include "app/SessionEventRelay.h"
#include "engine/mixer/AudioMixerObserver.h"
#include "engine/session/PellimoreClient.h"
#include "engine/session/SessionObserver.h"
#include "engine/video/VideoReceiverObserver.h"
#include "engine/video/VideoThreadObserver.h"
#include "platform/LoginWorker.h"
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

#include <atomic>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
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
    // An event of the current session with these values.
    void postEvent(MainEventType type, std::initializer_list<int64_t> values);
    void postEvent(std::unique_ptr<MainEvent> event);
    // A channel report, which the mixer makes on the audio thread among others. It takes a
    // pooled event (a new one only when the pool has run dry). On the audio thread it posts no
    // message, since posting one allocates: channelEventDelivery's timer, running while the
    // device plays, collects it there. Other threads have it delivered at once.
    void postChannelEvent(MainEventType type, std::initializer_list<int64_t> values, const std::string& text);
    // Message thread: carries out the pooled events posted so far, then refills the pool.
    void deliverChannelEvents();
    void refillChannelEvents();
    // Message thread: the device is about to play; its channel reports are collected until
    // nothing is left to collect and the device has stopped.
    void startChannelEventDelivery();
    // Set on the audio device's thread by its callback.
    static inline thread_local bool onAudioThread = false;
    std::unique_ptr<MainEvent> takeEvent(int id);
    // The first id at or above the millisecond tick that no waiting event has; under eventLock.
    int freeEventId() const;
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
    // The reports of a session client, tagged with the session it was started for (any thread).
    void reportSessionStarted(uint64_t session, const SessionSettings* settings);
    void reportSessionEnded(uint64_t session);
    void reportError(uint64_t session, int code);
    void reportPing(uint64_t session, int milliseconds);

    // Audio device callback.
    // Message thread, when the device is about to start (from audioDeviceAboutToStart): sizes
    // the road's working buffers and gives the mixer view the rates for the plug-in chains.
    void prepareAudioRoad(double sampleRate, int blockSize);
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    // Session control.
    void endSession();
    // Message thread: once the device has played a block since blocksBefore, the received
    // streams rebuffer (as "RB" does), unless the session has ended meanwhile.
    void rebufferOncePlaying(uint64_t session, uint64_t blocksBefore);
    // Back to the forms with no device, mixer or client left; no chat line.
    void returnToIdle();
    // The modal "Failure" alert.
    void showFailure(const juce::String& text);
    // AudioSetupObserver
    void audioDeviceTypeChanged(juce::AudioIODeviceType* type) override;
    // CreatorComponentObserver and JoinerComponentObserver
    int createSession(int codec, int bitDepth, const std::string& locale, bool enableChat, bool isPublic,
                      const juce::String& description) override;
    bool isInSession() override;
    const SessionSettings* getSessionSettings() override;
    const SessionOptions* getSessionOptions() override;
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
    // Stores the login, then reads the stored login back, on loginWorker; what it reads replaces
    // the in-memory login once it has answered (a store the key ring refuses reads nothing).
    void storeCredentials(const juce::String& username, const juce::String& digest);
    // Reads the stored login on loginWorker; once it has answered, a login found takes the
    // "Creator" tab, and the server countries are asked for.
    void lookUpCredentials();
    // Reads the stored login here and now (the key ring is searched, never unlocked).
    bool loadCredentials();
    // After a login: the tabs rebuilt, the countries asked for, the "Creator" tab's button set.
    void showLogin();

    // Chat: the poll thread "PellimoreReceiver" and sending.
    void run() override;
    void pollMessages();
    // Sets the audio time-out mark (and posts its event) when no data datagram has arrived for
    // too long after remote audio has played in the session; notes in remoteAudioPlayed when it has.
    void checkAudioTimeout(bool& remoteAudioPlayed);
    // Starts the poll thread for a session that has just started, ending a previous one first.
    void startPolling();
    // Asks the poll thread to end; a request it is waiting for is abandoned.
    void stopPolling();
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
    bool openLanSocket() override;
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
    // Written by the audio thread, read on the message thread.
    std::atomic<int> deviceBlockSize { -1 };
    // Device blocks played, counted by the audio thread.
    std::atomic<uint64_t> playedBlocks { 0 };
    int sessionCodec = 0;
    int sessionBitDepth = 0;
    std::string sessionLocale;
    bool sessionPublic = false;
    juce::String sessionDescription;
    int lastMessageId = -1;
    juce::String storedUsername;
    juce::String storedPasswordDigest;
    // The key ring's calls, and the number of the latest request made to it (message thread).
    LoginWorker loginWorker;
    int keyRingRequests = 0;
    juce::String chatName;
    bool videoEnabled = false;
    PlatformCriticalSection videoLock;
    using EventMap = std::map<int, std::unique_ptr<MainEvent>>;
    EventMap events;
    PlatformCriticalSection eventLock;
    // Map entries with an event made ahead (room for its values and a channel name) for the
    // channel reports, and the ids of those posted but not yet carried out, in order; under
    // eventLock.
    static constexpr size_t channelEventPool = 64;
    std::vector<EventMap::node_type> spareChannelEvents;
    std::vector<int> postedChannelEvents;
    // The ids being carried out (message thread).
    std::vector<int> deliveringChannelEvents;
    struct ChannelEventDelivery : juce::AsyncUpdater, juce::Timer
    {
        explicit ChannelEventDelivery(MainComponent& owner) : main(owner) {}
        void handleAsyncUpdate() override { main.deliverChannelEvents(); }
        void timerCallback() override;
        MainComponent& main;
    };
    ChannelEventDelivery channelEventDelivery { *this };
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
    AudioRoad audioRoad { mixerView };
    juce::ResizableCornerComponent resizer { this, &constrainer };
    juce::ComponentBoundsConstrainer constrainer;
    // Video state, guarded by videoLock.
    std::unique_ptr<CameraDevice> camera;
    std::unique_ptr<juce::ResizableWindow> videoWall;
    std::map<uint32_t, juce::ImageComponent*> videoTiles; // owned by videoWallContent
    VideoWindowCompenent* videoWallContent = nullptr;     // owned by videoWall
    std::unique_ptr<juce::Component> cameraViewer;

    // Session control: the running session as the service described it and the options it
    // was created with (message thread), and the number of the current session, which every
    // event carries; ending a session moves it on, so that its late events are dropped.
    SessionSettings runningSettings;
    SessionOptions runningOptions;
    std::atomic<uint64_t> sessionNumber { 1 };
    // A create or join has started a client (until the session ends): a second press is ignored.
    bool sessionActive = false;
    // The device start that createSession makes starts the creator's client.
    bool creatingSession = false;
    std::shared_ptr<SessionEventTarget> eventTarget = std::make_shared<SessionEventTarget>();

    // Chat: the id of the running session that the poll thread reads (under its lock), the id
    // the poll thread last polled (poll thread only) and the audio time-out mark.
    std::mutex chatSessionLock;
    std::string chatSessionId;
    std::string polledSessionId;
    std::atomic<bool> audioTimedOut { false };
    // The session whose time-out the "Session end" dialog shows (message thread).
    uint64_t timedOutSession = 0;

private:
    // storeCredentials (a user name given) and lookUpCredentials (none).
    void askKeyRing(const std::string& usernameToStore, const std::string& digestToStore);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainComponent)
};
