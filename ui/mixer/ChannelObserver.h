#pragma once

#include <juce_core/juce_core.h>

// How the mixer view and its channel strips change the engine's channels and the LAN socket.
class ChannelObserver
{
public:
    virtual void setChannelEnabled(int channelId, bool enabled) = 0;
    virtual void setChannelLabel(int channelId, const juce::String& label) = 0;
    virtual void setChannelMono(int channelId, bool mono) = 0;
    virtual void setChannelSatelliteTarget(int channelId, int satelliteIndex) = 0;
    virtual void setChannelRouting(int channelId, int routing) = 0;
    virtual void setChannelGain(int channelId, double gain) = 0;
    // False when the LAN port could not be bound: nothing is open then.
    virtual bool openLanSocket() = 0;
    virtual void closeLanSocket() = 0;

protected:
    ~ChannelObserver() = default;
};
