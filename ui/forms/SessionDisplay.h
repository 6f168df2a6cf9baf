#pragma once

#include "engine/service/SessionSettings.h"
#include "ui/forms/SessionDisplayObserver.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Takes the place of a role's session form while a session runs: the session id, a
// status text, the receive-latency range, "RB", "Enable Video" and "Stop Session".
class SessionDisplay : public juce::Component, public juce::Button::Listener, public juce::Slider::Listener
{
public:
    SessionDisplay();
    ~SessionDisplay() override;

    void setObserver(SessionDisplayObserver* newObserver);
    void setSession(const SessionSettings& settings, int deviceSampleRate, bool liveMode);
    // ms is -1 while no round trip has been measured.
    void updatePing(int ms);
    void updateInfoText(bool liveMode, int codec, int sessionRate, int deviceRate, int samplesPerBuffer,
                        int bitDepth, int pingMs);
    static juce::String sampleRateText(int rate);

    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void buttonStateChanged(juce::Button* button) override;
    void sliderValueChanged(juce::Slider* slider) override;

    SessionDisplayObserver* observer = nullptr;
    SessionSettings sessionSettings;
    int deviceSampleRate = 0;
    bool liveMode = false;
    juce::TextEditor sessionIdEditor;
    juce::TextEditor infoEditor;
    juce::Label latencyLabel;
    juce::Slider latencySlider;
    juce::TextButton rebufferButton;
    juce::ToggleButton enableVideoToggle;
    juce::TextButton stopSessionButton;

private:
    void buildLayout();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SessionDisplay)
};
