#pragma once

// Told when a row of the channel-settings list is clicked.
class ChannelSettingsObserver
{
public:
    virtual void channelSettingsClicked() = 0;

protected:
    ~ChannelSettingsObserver() = default;
};
