#pragma once

#include "ui/plugins/PluginHostComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The content of a strip's "Plugin Chain" window: shows the host's editor (a child it does not
// own). The chain lives only as long as the window: the container's end empties it.
class PluginHostContainer : public juce::Component
{
public:
    explicit PluginHostContainer(PluginHostComponent* host);
    ~PluginHostContainer() override;

    void resized() override;

private:
    PluginHostComponent* host;
};
