// Engine reports turned into events carried out on the message thread.
#include "app/MainComponent.h"

void MainComponent::postEvent(MainEventType, std::initializer_list<int64_t>) {}

std::unique_ptr<MainEvent> MainComponent::takeEvent(int)
{
    return nullptr;
}

void MainComponent::handleCommandMessage(int) {}

void MainComponent::sessionStarted(const SessionSettings*) {}

void MainComponent::sessionEnded() {}

void MainComponent::errorOccurred(int) {}

void MainComponent::pingMeasured(int) {}

void MainComponent::channelAdded(uint32_t, const std::string&, int, bool, float, int, bool) {}

void MainComponent::channelRemoved(uint32_t) {}

void MainComponent::channelRenamed(uint32_t, const std::string&) {}
