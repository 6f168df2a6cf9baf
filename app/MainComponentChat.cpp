// Chat and the session lists of the hub.
#include "app/MainComponent.h"

void MainComponent::sendChatMessage(const juce::String&) {}

void MainComponent::querySessionId() {}

void MainComponent::publicSessionClicked(const juce::String&) {}

bool MainComponent::fetchPublicSessions(PublicSessionList&)
{
    return false;
}

void MainComponent::channelSettingsClicked() {}

void MainComponent::run() {}
