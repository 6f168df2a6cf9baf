#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/mixer/ChannelRegistry.h"
#include "ui/mixer/ChannelObserver.h"
#include "ui/mixer/ChannelStripModuleComponent.h"

#include <cstdint>
#include <map>

class PLAudioBuffer;

// The mixer panel: one channel strip per mixer channel, the "Show Channels:" filter and the
// "Satellite Channels" toggle of the LAN socket. The message thread adds and removes strips;
// the audio and network threads borrow them (meters, fill bars, plug-in chains), and a strip is
// deleted only once no thread borrows it.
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
    // Message thread, when the device is about to start: the rates and the largest block the
    // plug-in chains will be given. The "Send" chain runs at the device's rate, every other at
    // the session's.
    void setAudioFormat(int sessionRate, int deviceRate, int maxBlock);

    // Audio thread.
    void updateLevel(const PLAudioBuffer& block);
    void setBufferFill(int channelId, int count);
    void setLevel(int channelId, float levelDb);
    // Audio and network threads: runs the channel's plug-in chain on the block and returns
    // its latency; a channel without a strip leaves the block as it was and gives 0.
    juce::uint16 processChain(int channelId, juce::AudioBuffer<float>& block, juce::MidiBuffer& midi);

    // Message thread.
    ChannelStripModuleComponent* findStrip(int channelId) const;
    juce::ToggleButton& getSatelliteToggle() { return satelliteToggle; }
    juce::ToggleButton& getFilterToggle(int filter);

private:
    bool passesFilter(int sourceKind, int filter) const;
    int stripRate(int sourceKind, int sessionRate) const;

    ChannelRegistry<ChannelStripModuleComponent> strips;
    std::map<int, uint32_t> stripIndices;
    juce::Label showLabel;
    juce::ToggleButton allToggle;
    juce::ToggleButton localToggle;
    juce::ToggleButton receiverToggle;
    juce::Label satelliteLabel;
    juce::ToggleButton satelliteToggle;
    ChannelObserver* observer = nullptr;
    // Zero until the device has started.
    int formatSessionRate = 0;
    int formatDeviceRate = 0;
    int formatMaxBlock = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioMixerComponent)
};
