#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/mixer/ChannelObserver.h"

#include <cstdint>

class PLAudioBuffer;

// The mixer panel: one channel strip per mixer channel, the "Show Channels:" filter and the
// "Satellite Channels" toggle of the LAN socket.
class AudioMixerComponent : public juce::Component, public juce::Button::Listener
{
public:
    explicit AudioMixerComponent(ChannelObserver* channelObserver);
    ~AudioMixerComponent() override;

    void buildLayout();
    void resized() override;
    void paint(juce::Graphics& g) override;
    void buttonClicked(juce::Button* button) override;
    void showChannels(int filter);

    void addStrip(int channelId, const juce::String& name, int routing, bool enabled, float gain, int sourceKind,
                  bool nameEditable, int sessionSampleRate, int blockSize);
    void removeStrip(int channelId);
    void clearStrips();
    void setStripName(int channelId, const juce::String& text);
    uint32_t satelliteStreamId(int index);

    // Audio thread.
    void updateLevel(const PLAudioBuffer& block);
    void setBufferFill(int channelId, int count);
    void setLevel(int channelId, float levelDb);

private:
    ChannelObserver* observer = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioMixerComponent)
};
