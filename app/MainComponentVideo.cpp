// Camera and video wall of the hub.
#include "app/MainComponent.h"

void MainComponent::enableVideo(bool) {}
