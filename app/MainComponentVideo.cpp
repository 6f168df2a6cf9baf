// Camera and video wall of the hub.
#include "app/MainComponent.h"

void MainComponent::enableVideo(bool) {}

void MainComponent::resetVideo() {}

bool MainComponent::videoCycleFinished()
{
    return false;
}

void MainComponent::videoFrameDecoded(uint32_t, const uint8_t*, int, int) {}
