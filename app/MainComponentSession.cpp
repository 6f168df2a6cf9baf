// Session control of the hub: creating, joining, the receive latency and stopping.
#include "app/MainComponent.h"

int MainComponent::createSession(int, int, const std::string&, bool, bool, const juce::String&)
{
    return 0;
}

bool MainComponent::isInSession()
{
    return false;
}

SessionSettings* MainComponent::getSessionSettings()
{
    return nullptr;
}

SessionOptions* MainComponent::getSessionOptions()
{
    return nullptr;
}

void MainComponent::joinSession() {}

void MainComponent::receiveLatencyChanged(int, int, bool) {}

void MainComponent::stopSession() {}

void MainComponent::dialogClosed(DialogComponent*, bool, const char*) {}

void MainComponent::endSession() {}
