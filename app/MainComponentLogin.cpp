// The login of the hub: the login form's report.
#include "app/MainComponent.h"

void MainComponent::login(const juce::String&, const juce::String&) {}
