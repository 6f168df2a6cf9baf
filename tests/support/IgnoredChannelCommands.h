#pragma once

#include "ui/mixer/ChannelObserver.h"

// A mixer view's observer for tests and benchmarks that drive the audio road without the
// hub: channel commands go nowhere, and the LAN socket never opens.
struct IgnoredChannelCommands : ChannelObserver
{
    void setChannelEnabled(int, bool) override {}
    void setChannelLabel(int, const juce::String&) override {}
    void setChannelMono(int, bool) override {}
    void setChannelSatelliteTarget(int, int) override {}
    void setChannelRouting(int, int) override {}
    void setChannelGain(int, double) override {}
    bool openLanSocket() override { return false; }
    void closeLanSocket() override {}
};
