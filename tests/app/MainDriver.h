#pragma once
// Drives a MainComponent the way a user would, for the session tests and their peer program.

#include "app/JackClientName.h"
#include "app/MainComponent.h"
#include "engine/crypto/MD5.h"
#include "tests/support/PeerProcess.h"
#include "ui/setup/DeviceScan.h"
#include "tests/ui/UiTest.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace maindriver
{
// The hex MD5 digest of a text: how the service knows a password.
inline std::string md5Of(const std::string& text)
{
    MD5 md5;
    md5.update(text.data(), static_cast<int32_t>(text.size()));
    md5.finalize();
    return md5.hexdigest();
}

inline int indexOf(juce::ComboBox& box, const juce::String& text)
{
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemText(i) == text)
            return i;
    return -1;
}

// True once the JACK server of this process lists its "system" device.
inline bool waitForJack()
{
    std::unique_ptr<juce::AudioIODeviceType> jack(juce::AudioIODeviceType::createAudioIODeviceType_JACK());
    return jack != nullptr && pumpUntil([&] {
        scanDevices(*jack);
        if (jack->getDeviceNames(false).contains("system"))
            return true;
        pumpFor(100);
        return false;
    }, 30000);
}

// The name of the JACK client of a peer process started from that program's file: the
// program's name and the process's id (app/JackClientName.h).
inline std::string peerJackClientName(const std::string& programFile, const PeerProcess& peer)
{
    return pellimore::processJackClientName(programFile.substr(programFile.rfind('/') + 1), peer.processId());
}

// Chooses the "JACK" type and its "system" device in the "Setup" tab, as a user would.
inline bool chooseJack(MainComponent& main)
{
    auto& types = main.audioSetup.getTypeBox();
    if (! pumpUntil([&] { return indexOf(types, "JACK") >= 0; }))
        return false;
    types.setSelectedId(types.getItemId(indexOf(types, "JACK")), juce::sendNotificationAsync);
    auto& devices = main.audioSetup.getDeviceBox();
    if (! pumpUntil([&] { return types.getText() == "JACK" && indexOf(devices, "system") >= 0; }))
        return false;
    devices.setSelectedId(devices.getItemId(indexOf(devices, "system")), juce::sendNotificationAsync);
    return pumpUntil([&] {
        return main.audioSetup.getOutputLeft().getNumItems() == 2 && main.audioSetup.getOutputRight().getSelectedId() == 2;
    });
}

// Types the session id into the joiner form and presses "Join Session" once the form allows it.
inline bool pressJoin(MainComponent& main, const juce::String& sessionId)
{
    main.joinerForm.sessionIdEditor.setText(sessionId, true);
    if (! pumpUntil([&] { return main.joinerForm.joinButton.isEnabled(); }))
        return false;
    main.joinerForm.joinButton.triggerClick();
    return true;
}

// Every line of the chat panel, "sender: content" (local lines have no sender).
inline std::vector<std::string> chatLines(MainComponent& main)
{
    std::vector<std::string> lines;
    for (const auto& m : main.chatPanel.getList()->getMessages())
        lines.push_back(m.sender.empty() ? m.content : m.sender + ": " + m.content);
    return lines;
}

inline bool hasChatLine(MainComponent& main, const std::string& line)
{
    for (const auto& l : chatLines(main))
        if (l == line)
            return true;
    return false;
}

inline int countChatLines(MainComponent& main, const std::string& line)
{
    int n = 0;
    for (const auto& l : chatLines(main))
        n += l == line ? 1 : 0;
    return n;
}

inline void typeChat(MainComponent& main, const juce::String& text)
{
    main.chatPanel.editor.setText(text, false);
    main.chatPanel.textEditorReturnKeyPressed(main.chatPanel.editor);
}

// Reads the peer's next line with that prefix while this window's message loop keeps running.
inline bool readPumping(PeerProcess& peer, const std::string& prefix, std::string& line, int timeoutMs = 60000)
{
    return pumpUntil([&] { return peer.readLine(prefix, line, 20); }, timeoutMs);
}

// Lets the joiner's process quit, then stops the creator's session.
inline void endSession(MainComponent& creator, PeerProcess& joiner)
{
    std::string line;
    joiner.writeLine("quit");
    readPumping(joiner, "THREADS ", line, 30000);
    joiner.wait(30000);
    creator.creatorDisplay.stopSessionButton.triggerClick();
    pumpUntil([&] { return hasChatLine(creator, "Session finished"); });
}

// The threads of a process (this one by default), by id, with their names.
using ThreadList = std::map<int, std::string>;

inline ThreadList threadList(const std::string& process = "self")
{
    ThreadList threads;
    const std::string tasks = "/proc/" + process + "/task/";
    if (auto* dir = opendir(tasks.c_str()))
    {
        while (auto* entry = readdir(dir))
        {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm(tasks + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            threads[std::atoi(entry->d_name)] = name;
        }
        closedir(dir);
    }
    return threads;
}

// Lets the key ring's calls of the window end and their answers reach it. Until then an answer
// may still set the stored login (storedUsername, storedPasswordDigest) to what the key ring
// holds: a test that changes those after a login or a start-up waits for this first. The worker
// is idle once it has posted its answer to the message loop, which then delivers it.
inline bool settleKeyRing(MainComponent& main)
{
    return pumpUntil([&] { return main.loginWorker.isIdle(); }, 30000) && flushMessages();
}

// The threads running before a session. The key ring's client libraries start threads of their
// own on first use (the D-Bus connection's) and keep them for the life of the process: the login's
// key-ring work is let finish first, so that those are counted before, not as the session's.
inline ThreadList threadsBeforeSession(MainComponent& main)
{
    settleKeyRing(main);
    return threadList();
}

// The threads running now that were not running before ("name (id)", comma-separated), empty
// when there are none: what a session left behind, whatever ended meanwhile.
inline std::string threadsStartedSince(const ThreadList& before)
{
    std::string started;
    for (const auto& [id, name] : threadList())
        if (before.count(id) == 0)
            started += (started.empty() ? "" : ", ") + name + " (" + std::to_string(id) + ")";
    return started;
}

// Answers every modal alert with its first button, keeping its title and message: the alerts
// are made by the default look-and-feel, which this one replaces while it exists.
class AlertCatcher : public juce::LookAndFeel_V4, private juce::Timer
{
public:
    AlertCatcher()
    {
        juce::LookAndFeel::setDefaultLookAndFeel(this);
        startTimer(20);
    }
    ~AlertCatcher() override
    {
        stopTimer();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    juce::AlertWindow* createAlertWindow(const juce::String& title, const juce::String& message,
                                         const juce::String& button1, const juce::String& button2,
                                         const juce::String& button3, juce::MessageBoxIconType iconType,
                                         int numButtons, juce::Component* associatedComponent) override
    {
        titles.push_back(title);
        messages.push_back(message);
        return juce::LookAndFeel_V4::createAlertWindow(title, message, button1, button2, button3, iconType, numButtons,
                                                       associatedComponent);
    }

    std::vector<juce::String> titles;
    std::vector<juce::String> messages;

private:
    void timerCallback() override
    {
        auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent(0);
        if (auto* alert = dynamic_cast<juce::AlertWindow*>(modal))
            alert->exitModalState(1);
    }
};
} // namespace maindriver
