#pragma once

#include "ui/mixer/BufferFill.h"
#include "ui/mixer/ChannelObserver.h"
#include "ui/mixer/LevelMeter.h"
#include "ui/mixer/SliderLookAndFeel.h"
#include "ui/plugins/PluginHostComponent.h"
#include "ui/plugins/PluginHostObserver.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

// One column of the mixer view for one mixer channel: enabled toggle, level meter (and a
// buffer-fill bar for received channels), name, routing, satellite destination, gain fader,
// mono toggle, and the "C" toggle of the channel's "Plugin Chain" window. Every change goes to
// the engine through the ChannelObserver. The audio thread reaches the strip only through the
// mixer view: meter level, fill count, gain and the plug-in chain.
class ChannelStripModuleComponent : public juce::Component,
                                    public PluginHostObserver,
                                    public juce::Button::Listener,
                                    public juce::ComboBox::Listener,
                                    public juce::Slider::Listener,
                                    public juce::TextEditor::Listener,
                                    public juce::Timer
{
public:
    ChannelStripModuleComponent(ChannelObserver* observer, int channelId, const std::string& name, int routing,
                                float gain, int sourceKind, bool nameEditable, int sessionRate, int blockSize);
    ~ChannelStripModuleComponent() override;

    void buildLayout(bool nameEditable);
    void addSatelliteItem(int index, const juce::String& itemName);
    void removeSatelliteItem(int index);
    // Message thread: the rate and the largest block the chain will be given; an open chain
    // is prepared again with them.
    void setAudioFormat(int rate, int maxBlock);

    void paint(juce::Graphics& g) override;
    void resized() override;

    void pluginLatencyChanged(int samples) override;
    void buttonClicked(juce::Button*) override {}
    void buttonStateChanged(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void textEditorTextChanged(juce::TextEditor& editor) override;
    void timerCallback() override;

    int getChannelId() const { return channelId; }
    int getSourceKind() const { return sourceKind; }
    // Audio thread: the fader's value as last set on the message thread.
    float getGain() const { return gainValue.load(std::memory_order_relaxed); }
    bool isChainWindowOpen() const { return chainWindow != nullptr; }
    juce::ResizableWindow* getChainWindow() const { return chainWindow.get(); }

private:
    void openChainWindow();
    void closeChainWindow();

    ChannelObserver* observer;
    int channelId;
    std::string name;
    float gain;
    int routing;
    int sourceKind;
    int sessionRate;
    int blockSize;
    std::atomic<int> chainLatency { 0 };
    std::atomic<float> gainValue;
    std::mutex windowLock;

public:
    juce::ToggleButton enabledToggle;
    juce::ToggleButton chainToggle { "C" };
    juce::ToggleButton monoToggle;
    BufferFill bufferFill;
    LevelMeter levelMeter;
    juce::TextEditor nameEditor;
    juce::ComboBox routingBox;
    juce::ComboBox satelliteBox;
    juce::Slider gainSlider;
    SliderLookAndFeel sliderLookAndFeel;
    PluginHostComponent pluginHost { this };

private:
    std::unique_ptr<juce::ResizableWindow> chainWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChannelStripModuleComponent)
};
