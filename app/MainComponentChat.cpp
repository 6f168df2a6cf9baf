// Chat and the session lists of the hub: the poll thread "PellimoreReceiver" and sending.
#include "app/MainComponent.h"

#include "app/AudioTimeout.h"
#include "engine/service/RestClient.h"
#include "engine/session/Receiver.h"
#include "platform/Platform.h"

void MainComponent::run()
{
    // The thread runs for one session: whether remote audio has played is this session's.
    bool remoteAudioPlayed = false;
    while (! threadShouldExit() && PellimoreClient::getInstance()->isRunning())
    {
        pollMessages();
        checkAudioTimeout(remoteAudioPlayed);
        // Woken early only when the thread is asked to end.
        wait(1000);
    }
}

void MainComponent::pollMessages()
{
    if (! PellimoreClient::getInstance()->isRunning())
        return;
    std::string sessionId;
    {
        std::lock_guard<std::mutex> guard(chatSessionLock);
        sessionId = chatSessionId;
    }
    if (sessionId.empty())
        return;
    // Message ids start again with each new session.
    if (sessionId != polledSessionId)
    {
        polledSessionId = sessionId;
        lastMessageId = -1;
    }

    MessageList list;
    if (! RestClient([this] { return threadShouldExit(); }).getMessages(lastMessageId, sessionId, list))
        return;
    for (const auto& message : list.messages)
    {
        if (message.id <= lastMessageId)
            continue;
        if (message.contentType == "CHANNEL_SETTINGS")
        {
            const juce::MessageManagerLock lock(this);
            if (! lock.lockWasGained())
                return;
            channelSettingsList.addMessage(message);
        }
        const juce::MessageManagerLock lock(this);
        if (! lock.lockWasGained())
            return;
        chatPanel.addMessage(message);
        lastMessageId = message.id;
    }
}

void MainComponent::checkAudioTimeout(bool& remoteAudioPlayed)
{
    auto client = PellimoreClient::getInstance();
    if (! client->isRunning() || audioTimedOut)
        return;
    // The mixer releases a silent stream after 7 s, before the time-out is reached: once a
    // stream has played, the silence counts whether or not its stream is still there.
    if (! remoteAudioPlayed && client->getReceiver()->hasPlayed())
        remoteAudioPlayed = true;
    if (remoteAudioPlayed && audioTimedOutAt(Platform::tickCount(), client->getLastDataTick())
        && ! audioTimedOut.exchange(true))
        postEvent(MainEventType::AudioTimeout, {});
}

void MainComponent::startPolling()
{
    if (isThreadRunning())
    {
        stopPolling();
        waitForThreadToExit(-1);
    }
    // A time-out whose dialog never showed, its event dropped with its session, does not hold
    // back the next session's.
    if (infoDialog.getParentComponent() == nullptr)
        audioTimedOut = false;
    startThread();
}

void MainComponent::stopPolling()
{
    signalThreadShouldExit();
    notify();
}

void MainComponent::sendChatMessage(const juce::String& text)
{
    std::string sessionId;
    {
        std::lock_guard<std::mutex> guard(chatSessionLock);
        sessionId = chatSessionId;
    }
    if (! sessionId.empty() && text.isNotEmpty())
        RestClient().postMessage(sessionId, chatName.toStdString(), text.toStdString());
}

void MainComponent::querySessionId() {}

void MainComponent::publicSessionClicked(const juce::String&) {}

bool MainComponent::fetchPublicSessions(PublicSessionList& result)
{
    return RestClient().getPublicSessions(result);
}

void MainComponent::channelSettingsClicked() {}
