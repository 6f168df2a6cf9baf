// The channel commands of the mixer view and its strips.
#include "app/MainComponent.h"

void MainComponent::setChannelEnabled(int, bool) {}

void MainComponent::setChannelLabel(int, const juce::String&) {}

void MainComponent::setChannelMono(int, bool) {}

void MainComponent::setChannelSatelliteTarget(int, int) {}

void MainComponent::setChannelRouting(int, int) {}

void MainComponent::setChannelGain(int, double) {}

void MainComponent::openLanSocket() {}

void MainComponent::closeLanSocket() {}
